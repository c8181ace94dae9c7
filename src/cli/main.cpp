// lumora: the library's loading and colour matching without the window, for batches and scripts.
//
//   lumora info FILE...             what each file holds
//   lumora convert IN OUT           load IN, write OUT in the format of its extension
//   lumora match SOURCE REF OUT     match SOURCE's colours to REF's, write the result
//   lumora match-many REF OUTDIR SOURCE...   the same for many sources, in parallel
//
// Exit status: 0 success, 1 a load or match failed (a partly decoded image is still written),
// 2 wrong usage.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/LuImageWriters.h"
#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuLcmsEngine.h"
#include "image/LuMask.h"
#include "io/LuCubeLut.h"
#include "io/LuFileFormats.h"
#include "io/LumoraIO.h"
#include "proc/LuColorTransfer.h"
#include "proc/LumoraProc.h"

using namespace lumora;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kToolHelp =
    "usage: lumora COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json]     describe each image file\n"
    "  convert IN OUT            load IN and write OUT in the format of its extension\n"
    "  match SOURCE REF OUT      match the colours of SOURCE to those of REF and write the result\n"
    "  match-many REF OUTDIR SOURCE...\n"
    "                            match many sources to one reference, in parallel\n"
    "\n"
    "Run 'lumora COMMAND --help' for the options of a command.\n"
    "With --cms, images with an embedded colour profile are converted to sRGB as they load.\n"
    "Exit status: 0 success, 1 a load or match failed, 2 wrong usage.\n";

const char* const kInfoHelp =
    "usage: lumora info FILE... [--json] [--cms]\n"
    "\n"
    "Loads each file (type from the extension, else from the content) and prints its format, size,\n"
    "loaded pixel format, bits per sample, samples per pixel, resolution, frame count and\n"
    "whether it has alpha, and what the load did with an embedded colour profile. --json prints\n"
    "one JSON object per line instead.\n"
    "  --cms   convert images with an embedded colour profile to sRGB while loading\n";

const char* const kConvertHelp =
    "usage: lumora convert IN OUT [--frame N] [--native] [--quality N] [--cms]\n"
    "\n"
    "Loads IN and writes OUT in the format its extension names: .png, .jpg/.jpeg, .tif/.tiff\n"
    "(LZW), .bmp, .ppm or .pam. The colour profile, resolution and EXIF data go with the image\n"
    "where the format holds them; an existing OUT is replaced only once the new file is complete.\n"
    "OUT may be IN itself unless IN holds several frames or loads only in part.\n"
    "  --frame N     load frame N (0-based) of a multi-frame file\n"
    "  --native      keep the file's own pixel format while loading\n"
    "  --quality N   JPEG quality 1..100 (92)\n"
    "  --cms         convert an image with an embedded colour profile to sRGB while loading\n";

const char* const kMatchHelp =
    "usage: lumora match SOURCE REFERENCE OUT [options]\n"
    "\n"
    "Re-colours SOURCE so that its sample area takes on the mean and spread of the colours of\n"
    "REFERENCE's sample area (the whole images unless masks are given), as Match Colors does.\n"
    "OUT's extension chooses the format (as for convert); OUT - writes no image (with --lut).\n"
    "  --lut FILE.cube        also write the colour transform as a 33-point .cube 3D LUT\n"
    "  --quality N            JPEG quality 1..100 (92)\n"
    "  --amount N             0..100, blend between the loaded and the matched colours (100)\n"
    "  --preserve-luminance   keep the lightness of SOURCE\n"
    "  --source-mask M        gray image of SOURCE's size: 0 unselected, other values selected\n"
    "  --reference-mask M     the same for REFERENCE\n"
    "  --mask8                use each mask pixel's gray value as its selection weight\n"
    "  --cms                  convert images with an embedded colour profile to sRGB while loading\n";

const char* const kMatchManyHelp =
    "usage: lumora match-many REFERENCE OUTDIR SOURCE... [options]\n"
    "\n"
    "Matches the colours of every SOURCE to REFERENCE (its statistics computed once) and writes\n"
    "OUTDIR/<source's name>, in the source's format (PNG where that format cannot be written).\n"
    "A file that fails is reported and the others go on; the exit status is 1 when any failed.\n"
    "  --jobs N               files matched at the same time (the number of cores)\n"
    "  --format EXT           write this format instead: png, jpg, tif, bmp, ppm or pam\n"
    "  --force                replace existing outputs (otherwise they are skipped as failures)\n"
    "  --amount N             0..100, blend between the loaded and the matched colours (100)\n"
    "  --preserve-luminance   keep the lightness of each source\n"
    "  --reference-mask M     gray image of REFERENCE's size selecting its sample area\n"
    "  --mask8                use the mask's gray values as selection weights\n"
    "  --quality N            JPEG quality 1..100 (92)\n"
    "  --cms                  convert images with an embedded colour profile to sRGB while loading\n";

struct Usage {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw Usage{message}; }

void PrintError(const std::string& message) { std::cerr << "lumora: " << message << "\n"; }

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

int ParseInt(const std::string& option, const std::string& value)
{
  try {
    size_t used = 0;
    const long v = std::stol(value, &used);
    if (used != value.size() || v < INT32_MIN || v > INT32_MAX) throw std::invalid_argument(value);
    return static_cast<int>(v);
  } catch (const std::exception&) {
    Fail(option + " needs an integer, not '" + value + "'");
  }
}

// Splits arguments into positional ones and options; options that take a value consume the
// next argument.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;

  Args(int argc, char** argv, int first, const std::vector<std::string>& flags, const std::vector<std::string>& valued)
  {
    auto known = [](const std::vector<std::string>& list, const std::string& a) {
      for (const auto& s : list)
        if (s == a) return true;
      return false;
    };
    for (int i = first; i < argc; ++i) {
      const std::string a = argv[i];
      if (IsHelp(a)) {
        help = true;
      } else if (known(flags, a)) {
        options.emplace_back(a, "");
      } else if (known(valued, a)) {
        if (i + 1 >= argc) Fail(a + " needs a value");
        options.emplace_back(a, argv[++i]);
      } else if (a.size() > 1 && a[0] == '-') {
        Fail("unknown option " + a);
      } else {
        positional.push_back(a);
      }
    }
  }
  bool Has(const std::string& name) const
  {
    for (const auto& o : options)
      if (o.first == name) return true;
    return false;
  }
  std::string Value(const std::string& name) const
  {
    std::string v;
    for (const auto& o : options)
      if (o.first == name) v = o.second;
    return v;
  }
};

// Loads a file into Io's bitmap with the content probe. Empty when the file loaded fully, else
// why not; Io's bitmap then holds whatever was decoded.
std::string LoadFailure(TLumoraIO& io, const std::string& fileName)
{
  // An empty argument names no file: saying "cannot load " with nothing after it helps nobody.
  if (fileName.empty()) return "no file was named";
  try {
    const bool loaded = io.LoadFromFile(fileName, true);
    if (loaded && !io.Params().LoadIncomplete) return {};
    const std::string& refusal = io.Params().LoadRefusal;
    if (!refusal.empty()) return "cannot load " + fileName + ": " + refusal;
    return io.Bitmap()->IsEmpty() ? "cannot load " + fileName : fileName + " could not be loaded fully";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// As LoadFailure, false with the reason printed.
bool Load(TLumoraIO& io, const std::string& fileName)
{
  const std::string failure = LoadFailure(io, fileName);
  if (failure.empty()) return true;
  PrintError(failure);
  return false;
}

std::string FormatTitle(int fileType)
{
  const auto info = FormatInfoFor(fileType);
  return info ? info->FormatTitle : std::string("unknown");
}

std::string JsonString(const std::string& s)
{
  std::string out = "\"";
  for (const unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// What the load did with the file's colour profile, in a word.
std::string ProfileOutcome(const TIOParams& p)
{
  switch (p.InputICCOutcome) {
    case luprAttached: return "kept";
    case luprConverted: return "converted";
    case luprDropped: return "dropped";
    default: return "none";
  }
}

int Info(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--json", "--cms"}, {});
  if (args.help) {
    std::cout << kInfoHelp;
    return kOk;
  }
  if (args.positional.empty()) Fail("info needs at least one file");
  const bool json = args.Has("--json");
  LuGlobalSettings().EnableCMS = args.Has("--cms");
  int status = kOk;
  for (const auto& file : args.positional) {
    TLumoraIO io;
    if (!Load(io, file)) {
      status = kFailed;
      continue;
    }
    TLuBitmap& b = *io.Bitmap();
    const TIOParams& p = io.Params();
    const bool alpha = b.HasAlphaChannel(false);
    if (json) {
      std::cout << "{\"file\":" << JsonString(file) << ",\"format\":" << JsonString(FormatTitle(p.FileType))
                << ",\"width\":" << b.Width() << ",\"height\":" << b.Height()
                << ",\"pixelFormat\":" << JsonString(LuPixelFormatName(b.PixelFormat()))
                << ",\"bitsPerSample\":" << p.BitsPerSample << ",\"samplesPerPixel\":" << p.SamplesPerPixel
                << ",\"dpiX\":" << p.DpiX() << ",\"dpiY\":" << p.DpiY() << ",\"frames\":" << p.ImageCount
                << ",\"alpha\":" << (alpha ? "true" : "false");
      if (p.InputICCOutcome != luprNone)
        std::cout << ",\"colorProfile\":" << JsonString(ProfileOutcome(p))
                  << ",\"colorProfileNote\":" << JsonString(p.InputICCNote);
      std::cout << "}\n";
    } else {
      std::cout << file << "\n"
                << "  format:            " << FormatTitle(p.FileType) << "\n"
                << "  size:              " << b.Width() << " x " << b.Height() << "\n"
                << "  pixel format:      " << LuPixelFormatName(b.PixelFormat()) << "\n"
                << "  bits per sample:   " << p.BitsPerSample << "\n"
                << "  samples per pixel: " << p.SamplesPerPixel << "\n"
                << "  dpi:               " << p.DpiX() << " x " << p.DpiY() << "\n"
                << "  frames:            " << p.ImageCount << "\n"
                << "  alpha:             " << (alpha ? "yes" : "no") << "\n"
                << "  colour profile:    " << ProfileOutcome(p)
                << (p.InputICCNote.empty() ? "" : " (" + p.InputICCNote + ")") << "\n";
    }
  }
  return status;
}

// The writers' options from --quality; Metadata is the load's parameters.
TLuSaveOptions SaveOptions(const Args& args, const TIOParams* metadata)
{
  TLuSaveOptions options;
  if (args.Has("--quality")) {
    options.JpegQuality = ParseInt("--quality", args.Value("--quality"));
    if (options.JpegQuality < 1 || options.JpegQuality > 100) Fail("--quality must lie between 1 and 100");
  }
  options.Metadata = metadata;
  return options;
}

void CheckWritable(const std::string& fileName)
{
  if (!LuCanWriteImage(fileName))
    Fail("cannot write '" + fileName + "': use one of the extensions " + LuWritableExtensions());
}

// Why OUT must not replace the input In: it names the same file, and that file holds more than
// the one image written (more frames, or data the load could not decode). Empty when it may.
std::string ReplacesMoreThanItWrites(const std::string& in, const TIOParams& loaded, bool complete,
                                     const std::string& out)
{
  struct stat a {};
  struct stat b {};
  if (::stat(in.c_str(), &a) != 0 || ::stat(out.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
    return {};
  const std::string head = out + " is " + in + ", which ";
  const std::string tail = " (write to another file)";
  if (loaded.ImageCount > 1)
    return head + "holds " + std::to_string(loaded.ImageCount) + " frames: writing it would keep only one" + tail;
  if (!complete) return head + "could not be loaded fully: writing it would lose the rest of the file" + tail;
  return {};
}

bool Write(TLuBitmap& bitmap, const std::string& fileName, const TLuSaveOptions& options)
{
  std::string error;
  if (LuWriteImage(bitmap, fileName, options, error)) return true;
  PrintError(error);
  return false;
}

int Convert(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--native", "--cms"}, {"--frame", "--quality"});
  if (args.help) {
    std::cout << kConvertHelp;
    return kOk;
  }
  if (args.positional.size() != 2) Fail("convert needs IN and OUT");
  CheckWritable(args.positional[1]);
  TLumoraIO io;
  const TLuSaveOptions options = SaveOptions(args, &io.Params());
  int frame = 0;
  if (args.Has("--frame")) {
    frame = ParseInt("--frame", args.Value("--frame"));
    if (frame < 0) Fail("--frame must not be negative");
    io.Params().SetImageIndex(frame);
  }
  io.SetNativePixelFormat(args.Has("--native"));
  LuGlobalSettings().EnableCMS = args.Has("--cms");
  const bool loaded = Load(io, args.positional[0]);
  if (io.Bitmap()->IsEmpty()) return kFailed;
  // The readers give the last frame for a later one: asked for a frame the file lacks, the tool
  // fails rather than write another.
  const int frames = io.Params().ImageCount;
  if (frames > 0 && frame >= frames) {
    PrintError(args.positional[0] + " has " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
               ": there is no frame " + std::to_string(frame));
    return kFailed;
  }
  if (const std::string refusal = ReplacesMoreThanItWrites(args.positional[0], io.Params(), loaded, args.positional[1]);
      !refusal.empty()) {
    PrintError(refusal);
    return kFailed;
  }
  if (!Write(*io.Bitmap(), args.positional[1], options)) return kFailed;
  return loaded ? kOk : kFailed;
}

// A sample mask from a gray image: 0 unselected, other values selected (1-bit), or with Mask8
// the gray value as the selection weight.
std::unique_ptr<TLuMask> LoadMask(const std::string& fileName, bool mask8, const TLuBitmap& image)
{
  // A mask holds weights, not colours: its samples are read as stored, whatever --cms says.
  TLumoraIO io;
  const bool cms = LuGlobalSettings().EnableCMS;
  LuGlobalSettings().EnableCMS = false;
  const bool loaded = Load(io, fileName);
  LuGlobalSettings().EnableCMS = cms;
  if (!loaded) return nullptr;
  const TLuBitmap& m = *io.Bitmap();
  if (m.Width() != image.Width() || m.Height() != image.Height()) {
    PrintError("mask " + fileName + " is " + std::to_string(m.Width()) + " x " + std::to_string(m.Height()) +
               ", the image is " + std::to_string(image.Width()) + " x " + std::to_string(image.Height()));
    return nullptr;
  }
  auto mask = std::make_unique<TLuMask>();
  mask->Allocate(m.Width(), m.Height(), true, 0, mask8 ? 8 : 1);
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x) {
      const TRGB c = m.GetPixelRGB(x, y);
      const int gray = LuGrayOf(c.r, c.g, c.b);
      if (mask8) {
        if (gray > 0) mask->SetPixel(x, y, gray);
      } else if (c.r || c.g || c.b) {
        mask->SetPixel(x, y, 1);
      }
    }
  return mask;
}

int ParseAmount(const Args& args)
{
  if (!args.Has("--amount")) return 100;
  const int amount = ParseInt("--amount", args.Value("--amount"));
  if (amount < 0 || amount > 100) Fail("--amount must lie between 0 and 100");
  return amount;
}

// The transform a match applies: Source's statistics (under SourceMask) taken to Reference's.
// False, with the reason printed, when a sample area has no visible pixels.
bool MatchParameters(const SampleStatistics& reference, TLuBitmap& source, const TLuMask* sourceMask, int amount,
                     bool preserveLuminance, TransferParameters& params)
{
  const SampleStatistics stats = ComputeSampleStatistics(&source, sourceMask);
  if (!reference.Valid || !stats.Valid) {
    PrintError("unable to match colors: a sample area contains no visible pixels");
    return false;
  }
  params = ComputeTransferParameters(reference, stats, preserveLuminance, amount);
  return true;
}

bool WriteLut(const std::string& fileName, const TransferParameters& params, const std::string& title)
{
  std::string error;
  if (LuSaveCubeLut(fileName, params, title, error)) return true;
  PrintError(error);
  return false;
}

int Match(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--preserve-luminance", "--mask8", "--cms"},
                  {"--amount", "--source-mask", "--reference-mask", "--lut", "--quality"});
  if (args.help) {
    std::cout << kMatchHelp;
    return kOk;
  }
  if (args.positional.size() != 3) Fail("match needs SOURCE, REFERENCE and OUT");
  const int amount = ParseAmount(args);
  const bool mask8 = args.Has("--mask8");
  LuGlobalSettings().EnableCMS = args.Has("--cms");
  const bool preserve = args.Has("--preserve-luminance");
  const std::string& outName = args.positional[2];
  const bool noImage = outName == "-";
  const std::string lut = args.Value("--lut");
  if (noImage && lut.empty()) Fail("OUT - writes no image, so match needs --lut FILE.cube");
  if (!noImage) CheckWritable(outName);

  TLumoraProc proc;  // free-standing: no selection, so the whole source is re-coloured
  TLumoraIO sourceIO(proc.CurrentImage());
  const TLuSaveOptions options = SaveOptions(args, &sourceIO.Params());
  if (!Load(sourceIO, args.positional[0])) return kFailed;
  TLumoraIO referenceIO;
  if (!Load(referenceIO, args.positional[1])) return kFailed;
  std::unique_ptr<TLuMask> sourceMask, referenceMask;
  if (args.Has("--source-mask") && !(sourceMask = LoadMask(args.Value("--source-mask"), mask8, *proc.CurrentImage())))
    return kFailed;
  if (args.Has("--reference-mask") &&
      !(referenceMask = LoadMask(args.Value("--reference-mask"), mask8, *referenceIO.Bitmap())))
    return kFailed;

  // Nothing is written when OUT would replace an input holding more than the result.
  if (!noImage)
    for (const auto& [name, loaded] : {std::pair<std::string, const TIOParams*>{args.positional[0], &sourceIO.Params()},
                                       {args.positional[1], &referenceIO.Params()}})
      if (const std::string refusal = ReplacesMoreThanItWrites(name, *loaded, true, outName); !refusal.empty()) {
        PrintError(refusal);
        return kFailed;
      }

  // The LUT is the transform of the loaded source, so it is taken before the pixels change.
  if (!lut.empty()) {
    TransferParameters params;
    if (!MatchParameters(ComputeSampleStatistics(referenceIO.Bitmap(), referenceMask.get()), *proc.CurrentImage(),
                         sourceMask.get(), amount, preserve, params) ||
        !WriteLut(lut, params, "lumora match " + args.positional[0] + " to " + args.positional[1]))
      return kFailed;
  }
  if (noImage) return kOk;
  // Amount 0 is the loaded source itself, as in the window.
  if (amount > 0 &&
      !proc.TransferColors(referenceIO.Bitmap(), referenceMask.get(), sourceMask.get(), amount, preserve)) {
    PrintError("unable to match colors: a sample area contains no visible pixels");
    return kFailed;
  }
  return Write(*proc.CurrentImage(), outName, options) ? kOk : kFailed;
}

// ---- match-many ------------------------------------------------------------------------------

// Reports the files of a batch as they finish: a bar redrawn in place on a terminal, one line a
// file otherwise. Errors always get a line of their own.
class TBatchReport {
public:
  explicit TBatchReport(size_t total) : fTotal(total), fTerminal(isatty(STDERR_FILENO) == 1) {}
  void Done(const std::string& source, const std::string& output, const std::string& error)
  {
    std::lock_guard<std::mutex> guard(fLock);
    ++fDone;
    if (!error.empty()) ++fFailed;
    if (fTerminal) {
      if (!error.empty())
        std::cerr << "\r\033[K"
                  << "lumora: " << error << "\n";
      constexpr int kWidth = 30;
      const int filled = static_cast<int>(kWidth * fDone / std::max<size_t>(1, fTotal));
      std::cerr << "\r\033[K[" << std::string(static_cast<size_t>(filled), '#')
                << std::string(static_cast<size_t>(kWidth - filled), ' ') << "] " << fDone << "/" << fTotal;
      if (fFailed) std::cerr << " (" << fFailed << " failed)";
      if (fDone == fTotal) std::cerr << "\n";
      std::cerr.flush();
    } else if (error.empty()) {
      std::cerr << "[" << fDone << "/" << fTotal << "] " << source << " -> " << output << "\n";
    } else {
      std::cerr << "[" << fDone << "/" << fTotal << "] lumora: " << error << "\n";
    }
  }
  size_t Failed() const { return fFailed; }

private:
  std::mutex fLock;
  size_t fTotal, fDone = 0, fFailed = 0;
  bool fTerminal;
};

std::string BaseName(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// OUTDIR/<name of Source>: its own extension when the tool writes it, else Format's, else .png.
std::string BatchOutputName(const std::string& outDir, const std::string& source, const std::string& format)
{
  std::string name = BaseName(source);
  const std::string ext = LuExtractFileExt(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  if (!format.empty())
    name = stem + "." + format;
  else if (!LuCanWriteImage(name))
    name = stem + ".png";
  return (outDir.empty() || outDir.back() == '/' ? outDir : outDir + "/") + name;
}

struct TBatchSettings {
  SampleStatistics Reference;
  int Amount = 100;
  bool PreserveLuminance = false;
  bool Force = false;
  int JpegQuality = 92;
};

// Matches one file; the error text, empty on success.
std::string MatchOne(const TBatchSettings& settings, const std::string& source, const std::string& output)
{
  struct stat st {};
  if (!settings.Force && ::stat(output.c_str(), &st) == 0) return output + " exists (use --force to replace it)";
  // A partly decoded source fails as it does for match: a result from part of the picture
  // would be kept as the file's match by later runs without --force.
  TLumoraIO io;
  if (std::string failure = LoadFailure(io, source); !failure.empty()) return failure;
  TLuBitmap& image = *io.Bitmap();
  // The same steps as a single match: the pixel formats the transfer works on, the whole image.
  if (settings.Amount > 0) {
    if (!image.EnsurePixelFormat({lu24RGB, lu32RGB}, true)) return source + ": pixel format not supported";
    const SampleStatistics stats = ComputeSampleStatistics(&image, nullptr);
    if (!stats.Valid) return source + ": unable to match colors: the image contains no visible pixels";
    const TransferParameters params =
        ComputeTransferParameters(settings.Reference, stats, settings.PreserveLuminance, settings.Amount);
    const std::vector<float> cube = detail::BuildColorCube(params, detail::ComputeBlackPoint(params));
    detail::MapPixels(image, cube.data(), detail::BuildCellTables(), 0, 0, image.Width(), image.Height(), {}, nullptr);
  }
  TLuSaveOptions options;
  options.JpegQuality = settings.JpegQuality;
  options.Metadata = &io.Params();
  std::string error;
  if (!LuWriteImage(image, output, options, error)) return error;
  return {};
}

int MatchMany(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--preserve-luminance", "--mask8", "--force", "--cms"},
                  {"--amount", "--reference-mask", "--jobs", "--format", "--quality"});
  if (args.help) {
    std::cout << kMatchManyHelp;
    return kOk;
  }
  LuGlobalSettings().EnableCMS = args.Has("--cms");
  if (args.positional.size() < 3) Fail("match-many needs REFERENCE, OUTDIR and at least one SOURCE");
  TBatchSettings settings;
  settings.Amount = ParseAmount(args);
  settings.PreserveLuminance = args.Has("--preserve-luminance");
  settings.Force = args.Has("--force");
  settings.JpegQuality = SaveOptions(args, nullptr).JpegQuality;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (args.Has("--jobs")) {
    jobs = ParseInt("--jobs", args.Value("--jobs"));
    if (jobs < 1) Fail("--jobs must be at least 1");
  }
  std::string format = args.Value("--format");
  if (!format.empty() && format[0] == '.') format.erase(0, 1);
  if (args.Has("--format") && (format.empty() || !LuCanWriteImage("x." + format)))
    Fail("--format " + args.Value("--format") + " is not one of " + LuWritableExtensions());
  const std::string& outDir = args.positional[1];
  struct stat st {};
  if (const bool exists = ::stat(outDir.c_str(), &st) == 0; !exists || !S_ISDIR(st.st_mode)) {
    PrintError("the output folder " + outDir + (exists ? " is not a folder" : " does not exist"));
    return kFailed;
  }

  TLumoraIO referenceIO;
  if (!Load(referenceIO, args.positional[0])) return kFailed;
  std::unique_ptr<TLuMask> referenceMask;
  if (args.Has("--reference-mask") &&
      !(referenceMask = LoadMask(args.Value("--reference-mask"), args.Has("--mask8"), *referenceIO.Bitmap())))
    return kFailed;
  settings.Reference = ComputeSampleStatistics(referenceIO.Bitmap(), referenceMask.get());
  if (settings.Amount > 0 && !settings.Reference.Valid) {
    PrintError("unable to match colors: the reference's sample area contains no visible pixels");
    return kFailed;
  }

  const std::vector<std::string> sources(args.positional.begin() + 2, args.positional.end());
  std::vector<std::string> outputs;
  std::map<std::string, size_t> firstWith;  // two sources must not write one output
  for (const auto& source : sources) outputs.push_back(BatchOutputName(outDir, source, format));
  TBatchReport report(sources.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < sources.size(); i = next++) {
      std::string error;
      const auto first = firstWith.find(outputs[i]);
      if (first != firstWith.end() && first->second != i)
        error = sources[i] + " would write " + outputs[i] + " as " + sources[first->second] + " does";
      else
        error = MatchOne(settings, sources[i], outputs[i]);
      report.Done(sources[i], outputs[i], error);
    }
  };
  for (size_t i = 0; i < outputs.size(); ++i) firstWith.emplace(outputs[i], i);
  std::vector<std::thread> threads;
  const size_t count = std::min<size_t>(static_cast<size_t>(jobs), sources.size());
  for (size_t t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return report.Failed() ? kFailed : kOk;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::cerr << kToolHelp;
    return kUsage;
  }
  const std::string command = argv[1];
  LuRegisterLcmsEngine();
  try {
    if (IsHelp(command)) {
      std::cout << kToolHelp;
      return kOk;
    }
    if (command == "info") return Info(argc, argv);
    if (command == "convert") return Convert(argc, argv);
    if (command == "match") return Match(argc, argv);
    if (command == "match-many") return MatchMany(argc, argv);
    Fail("unknown command '" + command + "'");
  } catch (const Usage& u) {
    PrintError(u.message + " (see 'lumora --help')");
    return kUsage;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}
