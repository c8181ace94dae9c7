// lumora: the library's loading and colour matching without the window, for batches and scripts.
//
//   lumora info FILE...             what each file holds
//   lumora convert IN OUT           load IN, write OUT as PNG, PPM or PAM
//   lumora match SOURCE REF OUT     match SOURCE's colours to REF's, write the result
//
// Exit status: 0 success, 1 a load or match failed (a partly decoded image is still written),
// 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/LuImageWriters.h"
#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "io/LuFileFormats.h"
#include "io/LumoraIO.h"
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
    "  convert IN OUT            load IN and write OUT as PNG, PPM or PAM\n"
    "  match SOURCE REF OUT      match the colours of SOURCE to those of REF and write the result\n"
    "\n"
    "Run 'lumora COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 a load or match failed, 2 wrong usage.\n";

const char* const kInfoHelp =
    "usage: lumora info FILE... [--json]\n"
    "\n"
    "Loads each file (type from the content, else the extension) and prints its format, size,\n"
    "loaded pixel format, bits per sample, samples per pixel, resolution, frame count and\n"
    "whether it has alpha. --json prints one JSON object per line instead.\n";

const char* const kConvertHelp =
    "usage: lumora convert IN OUT [--frame N] [--native]\n"
    "\n"
    "Loads IN and writes OUT: PPM for .ppm, PAM for .pam, otherwise 8-bit PNG (RGB, or RGBA when\n"
    "the image has alpha).\n"
    "  --frame N   load frame N (0-based) of a multi-frame file\n"
    "  --native    keep the file's own pixel format while loading\n";

const char* const kMatchHelp =
    "usage: lumora match SOURCE REFERENCE OUT [options]\n"
    "\n"
    "Re-colours SOURCE so that its sample area takes on the mean and spread of the colours of\n"
    "REFERENCE's sample area (the whole images unless masks are given), as Match Colors does.\n"
    "  --amount N             0..100, blend between the loaded and the matched colours (100)\n"
    "  --preserve-luminance   keep the lightness of SOURCE\n"
    "  --source-mask M        gray image of SOURCE's size: 0 unselected, other values selected\n"
    "  --reference-mask M     the same for REFERENCE\n"
    "  --mask8                use each mask pixel's gray value as its selection weight\n";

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

  Args(int argc, char** argv, int first, const std::vector<std::string>& flags,
       const std::vector<std::string>& valued)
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

// Loads a file into Io's bitmap with the content probe. False, with the reason printed, when
// the file could not be loaded fully; Io's bitmap then holds whatever was decoded.
bool Load(TLumoraIO& io, const std::string& fileName)
{
  try {
    const bool loaded = io.LoadFromFile(fileName, true);
    if (loaded && !io.Params().LoadIncomplete) return true;
    const std::string& refusal = io.Params().LoadRefusal;
    if (!refusal.empty())
      PrintError("cannot load " + fileName + ": " + refusal);
    else
      PrintError(io.Bitmap()->IsEmpty() ? "cannot load " + fileName : fileName + " could not be loaded fully");
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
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

int Info(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--json"}, {});
  if (args.help) {
    std::cout << kInfoHelp;
    return kOk;
  }
  if (args.positional.empty()) Fail("info needs at least one file");
  const bool json = args.Has("--json");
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
                << ",\"alpha\":" << (alpha ? "true" : "false") << "}\n";
    } else {
      std::cout << file << "\n"
                << "  format:            " << FormatTitle(p.FileType) << "\n"
                << "  size:              " << b.Width() << " x " << b.Height() << "\n"
                << "  pixel format:      " << LuPixelFormatName(b.PixelFormat()) << "\n"
                << "  bits per sample:   " << p.BitsPerSample << "\n"
                << "  samples per pixel: " << p.SamplesPerPixel << "\n"
                << "  dpi:               " << p.DpiX() << " x " << p.DpiY() << "\n"
                << "  frames:            " << p.ImageCount << "\n"
                << "  alpha:             " << (alpha ? "yes" : "no") << "\n";
    }
  }
  return status;
}

TLuOutputKind OutputKind(const std::string& fileName)
{
  TLuOutputKind kind = TLuOutputKind::Png;
  LuOutputKindForFile(fileName, kind);
  return kind;
}

bool Write(TLuBitmap& bitmap, const std::string& fileName)
{
  std::string error;
  if (LuWriteImage(bitmap, fileName, OutputKind(fileName), error)) return true;
  PrintError(error);
  return false;
}

int Convert(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--native"}, {"--frame"});
  if (args.help) {
    std::cout << kConvertHelp;
    return kOk;
  }
  if (args.positional.size() != 2) Fail("convert needs IN and OUT");
  TLumoraIO io;
  if (args.Has("--frame")) {
    const int frame = ParseInt("--frame", args.Value("--frame"));
    if (frame < 0) Fail("--frame must not be negative");
    io.Params().SetImageIndex(frame);
  }
  io.SetNativePixelFormat(args.Has("--native"));
  const bool loaded = Load(io, args.positional[0]);
  if (io.Bitmap()->IsEmpty()) return kFailed;
  if (!Write(*io.Bitmap(), args.positional[1])) return kFailed;
  return loaded ? kOk : kFailed;
}

// A sample mask from a gray image: 0 unselected, other values selected (1-bit), or with Mask8
// the gray value as the selection weight.
std::unique_ptr<TLuMask> LoadMask(const std::string& fileName, bool mask8, const TLuBitmap& image)
{
  TLumoraIO io;
  if (!Load(io, fileName)) return nullptr;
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

int Match(int argc, char** argv)
{
  const Args args(argc, argv, 2, {"--preserve-luminance", "--mask8"},
                  {"--amount", "--source-mask", "--reference-mask"});
  if (args.help) {
    std::cout << kMatchHelp;
    return kOk;
  }
  if (args.positional.size() != 3) Fail("match needs SOURCE, REFERENCE and OUT");
  int amount = 100;
  if (args.Has("--amount")) {
    amount = ParseInt("--amount", args.Value("--amount"));
    if (amount < 0 || amount > 100) Fail("--amount must lie between 0 and 100");
  }
  const bool mask8 = args.Has("--mask8");

  TLumoraProc proc;  // free-standing: no selection, so the whole source is re-coloured
  TLumoraIO sourceIO(proc.CurrentImage());
  if (!Load(sourceIO, args.positional[0])) return kFailed;
  TLumoraIO referenceIO;
  if (!Load(referenceIO, args.positional[1])) return kFailed;
  std::unique_ptr<TLuMask> sourceMask, referenceMask;
  if (args.Has("--source-mask") &&
      !(sourceMask = LoadMask(args.Value("--source-mask"), mask8, *proc.CurrentImage())))
    return kFailed;
  if (args.Has("--reference-mask") &&
      !(referenceMask = LoadMask(args.Value("--reference-mask"), mask8, *referenceIO.Bitmap())))
    return kFailed;

  // Amount 0 is the loaded source itself, as in the window.
  if (amount > 0 && !proc.TransferColors(referenceIO.Bitmap(), referenceMask.get(), sourceMask.get(), amount,
                                         args.Has("--preserve-luminance"))) {
    PrintError("unable to match colors: a sample area contains no visible pixels");
    return kFailed;
  }
  return Write(*proc.CurrentImage(), args.positional[2]) ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::cerr << kToolHelp;
    return kUsage;
  }
  const std::string command = argv[1];
  try {
    if (IsHelp(command)) {
      std::cout << kToolHelp;
      return kOk;
    }
    if (command == "info") return Info(argc, argv);
    if (command == "convert") return Convert(argc, argv);
    if (command == "match") return Match(argc, argv);
    Fail("unknown command '" + command + "'");
  } catch (const Usage& u) {
    PrintError(u.message + " (see 'lumora --help')");
    return kUsage;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}
