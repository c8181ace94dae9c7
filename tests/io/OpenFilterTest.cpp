/*
 * Checks the filter strings LuBuildFileFilter makes for open and save dialogs, and how
 * LuInitialFilterIndex and LuFilterDefaultExt read such a string back. Each test first narrows the
 * shared format registry to BMP with a TRegistryScope, then adds entries through TFormats where it
 * needs more. The scope has to be declared first: locals are destroyed in reverse, so TFormats
 * takes its entries out while the scope is still in force. Filters are mostly compared as whole
 * strings, because the order of entries and patterns is part of the result.
 */
#include <gtest/gtest.h>

#include "io/LuFileFormats.h"
#include "io/LuOpenFilter.h"
#include "io/RegistryScope.h"

namespace lumora {
namespace {

// Registry entries for the duration of a test, removed in reverse order.
class TFormats {
public:
  TLuFileFormatInfo& Add(int type, const std::string& title, const std::string& ext, bool read = true,
                         bool write = false)
  {
    auto e = std::make_unique<TLuFileFormatInfo>();
    e->FileType = type;
    e->FormatTitle = title;
    e->Extensions = ext;
    e->BuiltIn = type < luftFirstPlugIn;
    // The routines do nothing: these tests load and save no image, and only whether a routine is
    // set matters to the filter.
    if (read) e->ReadRoutine = [](TLuStream&, TLuBitmap&, TIOParams&, TProgressRec&, bool) {};
    if (write) e->WriteRoutine = [](TLuStream&, TLuBitmap&, TIOParams&, TProgressRec&) {};
    // Taken before the move below leaves e null. The object stays where it is, so the reference
    // holds for as long as the registry keeps the entry.
    auto& ref = *e;
    AddFileFormat(std::move(e));
    // Noted only after AddFileFormat has returned, so that the destructor does not remove a type
    // whose registration threw.
    fTypes.push_back(type);
    return ref;
  }
  // The other readers of the common formats, registered after BMP.
  void AddCommonReaders()
  {
    Add(luftTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N");
    Add(luftGIF, "GIF Image", "GIF");
    Add(luftJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF");
    Add(luftPNG, "Portable Network Graphics", "PNG");
  }
  ~TFormats()
  {
    for (auto it = fTypes.rbegin(); it != fTypes.rend(); ++it) RemoveFileFormat(*it);
  }

private:
  std::vector<int> fTypes;
};

// Builds an open filter, as SaveDialog keeps its default. With autoSet at -1 no format is singled
// out.
std::string OpenFilter(TLuShowFormats show, int autoSet = -1, const std::string& extended = {})
{
  TLuFilterOptions o;
  o.ShowFormats = show;
  o.AutoSetFilterFileType = autoSet;
  o.ExtendedFilters = extended;
  return LuBuildFileFilter(o);
}

// The title names one suffix for each of the five formats, while the pattern part holds every
// suffix.
const std::string kCommonImages =
    "All Image Files (*.jpeg;*.png;*.bmp;*.tiff;*.gif...)|"
    "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.png;*.bmp;*.dib;*.rle;*.tiff;*.tif;*.fax;*.g3f;*.g3n;*.gif";
// A title may show fewer suffixes than its patterns: JPEG names two of five, BMP one of three,
// TIFF three of five. The leading bar lets the text follow another entry directly.
const std::string kCommonEntries =
    "|JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif|Portable Network Graphics (*.png)|*.png"
    "|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle|TIFF Image (*.tiff;*.tif;*.fax)|*.tiff;*.tif;*.fax;*.g3f;*.g3n"
    "|GIF Image (*.gif)|*.gif";

TEST(OpenFilter, MainWindowListWithTheRegisteredReaders)
{
  test::TRegistryScope bmpOnly({luftBMP});
  EXPECT_EQ(
      OpenFilter(lusfImagesOnly),
      "All Image Files (*.bmp...)|*.bmp;*.dib;*.rle|All Files (*.*)|*.*|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle");
  TFormats f;
  f.AddCommonReaders();
  // Registered as BMP, TIFF, GIF, JPEG, PNG, but listed as JPEG, PNG, BMP, TIFF, GIF.
  EXPECT_EQ(OpenFilter(lusfImagesOnly), kCommonImages + "|All Files (*.*)|*.*" + kCommonEntries);
  // Formats outside the preferred order follow in registry order.
  f.Add(luftFirstPlugIn, "Plug-in Image", "XYZ");
  // The sixth format joins the patterns in lower case, but the title already shows five and stays
  // as it was.
  EXPECT_EQ(OpenFilter(lusfImagesOnly),
            kCommonImages + ";*.xyz|All Files (*.*)|*.*" + kCommonEntries + "|Plug-in Image (*.xyz)|*.xyz");
}

TEST(OpenFilter, VideoEntries)
{
  test::TRegistryScope bmpOnly({luftBMP});
  // Only BMP is registered here, so these entries do not depend on a registered reader.
  const std::string videos =
      "|AVI Video (*.avi)|*.avi|MPEG Video (*.mpeg;*.mpg;*.mp4;*.mkv)|*.mpeg;*.mpg;*.mp4;*.mkv"
      "|Windows Media Video (*.wmv)|*.wmv";
  const std::string videoPatterns = "*.avi;*.mpeg;*.mpg;*.mp4;*.mkv;*.wmv";
  EXPECT_EQ(OpenFilter(lusfImagesAndVideos),
            "All Image Files (*.bmp;*.avi;*.mpeg;*.mpg;*.mp4...)|*.bmp;*.dib;*.rle;" + videoPatterns +
                "|All Files (*.*)|*.*|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle" + videos);
  // All six patterns stand in the title without dots, and the BMP entry is gone.
  EXPECT_EQ(OpenFilter(lusfVideosOnly),
            "All Video Files (" + videoPatterns + ")|" + videoPatterns + "|All Files (*.*)|*.*" + videos);
  // This mode drops the combined entry, not the single formats.
  EXPECT_EQ(OpenFilter(lusfAllOnly), "All Files (*.*)|*.*|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle" + videos);
  EXPECT_EQ(OpenFilter(lusfImagesOnly).find("Video"), std::string::npos);
}

TEST(OpenFilter, ExtendedFiltersAndTheEntryReturnedAlone)
{
  test::TRegistryScope bmpOnly({luftBMP});
  EXPECT_EQ(OpenFilter(lusfImagesOnly, -1, "XYZ Files|*.xyz"),
            "All Image Files (*.bmp...)|*.bmp;*.dib;*.rle;*.xyz|All Files (*.*)|*.*"
            "|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle|XYZ Files|*.xyz");
  // Naming a type moves its entry and the extended one ahead of the two general entries; the
  // patterns of the combined entry do not change.
  EXPECT_EQ(OpenFilter(lusfImagesOnly, luftBMP, "XYZ Files|*.xyz"),
            "Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle|XYZ Files|*.xyz|"
            "All Image Files (*.bmp...)|*.bmp;*.dib;*.rle;*.xyz|All Files (*.*)|*.*");
}

TEST(OpenFilter, WhatIsNeverOfferedForOpening)
{
  test::TRegistryScope bmpOnly({luftBMP});
  TFormats f;
  // Has both routines, yet appears only in the save list checked below.
  f.Add(31, "Scalable Vector Graphics", "SVG", true, true);
  f.Add(luftFirstPlugIn, "Write Only", "WOF", false, true);
  // Without a suffix there is no pattern to offer, and without a writer it is missing from the
  // save list too.
  f.Add(luftFirstPlugIn + 1, "No Suffix", "");
  const std::string open = OpenFilter(lusfImagesOnly);
  for (const char* absent : {"svg", "Write Only", "No Suffix"})
    EXPECT_EQ(open.find(absent), std::string::npos) << absent;

  TLuFilterOptions save;
  save.SaveDialog = true;
  save.ShowFormats = lusfImagesOnly;
  // BMP has a writer; the entries that only read cannot save.
  EXPECT_EQ(LuBuildFileFilter(save),
            "Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle|Scalable Vector Graphics (*.svg)|*.svg|Write Only (*.wof)|*.wof");
}

TEST(OpenFilter, PatternLimitOfTheAllEntry)
{
  test::TRegistryScope bmpOnly({luftBMP});
  TLuFilterOptions o;
  o.ShowFormats = lusfImagesOnly;
  // The limit counts patterns, not formats: *.rle, the third of BMP, drops out of the combined
  // entry but stays in BMP's own.
  o.MaxAllExtensions = 2;
  EXPECT_EQ(LuBuildFileFilter(o),
            "All Image Files (*.bmp...)|*.bmp;*.dib|All Files (*.*)|*.*|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle");
}

TEST(OpenFilter, InitialIndexAndDefaultExtension)
{
  test::TRegistryScope bmpOnly({luftBMP});
  TFormats f;
  f.AddCommonReaders();
  const std::string filter = OpenFilter(lusfImagesOnly, -1, "XYZ Files|*.xyz");
  // Entries: 1 all images, 2 all files, 3 JPEG, 4 PNG, 5 BMP, 6 TIFF, 7 GIF, 8 XYZ.
  const struct {
    // The suffix of Name decides first: photo.png gives 4 even with BMP as FilterDefault. Next
    // comes the type, then a FilterIndex above 0, so notes.txt, which matches no entry, keeps 3.
    // With nothing given the result is 1.
    const char* Name;
    int FilterDefault, FilterIndex, Expected;
  } cases[] = {
      {"", -1, 0, 1},
      {"", -1, 6, 6},
      {"photo.png", -1, 0, 4},
      {"", luftBMP, 0, 5},
      {"photo.png", luftBMP, 0, 4},
      {"scan.BMP", luftBMP, 0, 5},
      {"data.xyz", -1, 0, 8},
      {"notes.txt", -1, 3, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LuInitialFilterIndex(filter, c.Name, c.FilterDefault, c.FilterIndex), c.Expected)
        << c.Name << " " << c.FilterDefault;
  // Entry 5 is BMP and gives its first suffix; entry 2 has only *.* and gives none. The file
  // name's suffix beats the entry and keeps its case, and an explicit extension beats both and
  // loses its dot.
  EXPECT_EQ(LuFilterDefaultExt(filter, 5, "", ""), "bmp");
  EXPECT_EQ(LuFilterDefaultExt(filter, 2, "", ""), "");
  EXPECT_EQ(LuFilterDefaultExt(filter, 5, "", "photo.PNG"), "PNG");
  EXPECT_EQ(LuFilterDefaultExt(filter, 5, ".tif", "photo.PNG"), "tif");
}

}  // namespace
}  // namespace lumora
