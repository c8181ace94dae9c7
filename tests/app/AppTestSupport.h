// Helpers of the window tests: BMP fixtures written by the tests, the message boxes the
// window showed, pixel comparisons, and the base fixture of the tests that drive the window.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "image/LuPixelTypes.h"
#include "app/MainForm.h"
#include "io/BmpFixtures.h"
#include "view/LuOpenDialog.h"

namespace huebridge::test {

// Every message box shown while the tests run: text and whether it was an error box.
std::vector<std::pair<QString, bool>>& Messages();

// A 24-bit bottom-up BMP (40-byte header, 72 dpi) of Pixel(x, y), y counted from the top.
inline std::vector<uint8_t> Bmp24(int w, int h, const std::function<lumora::TRGB(int x, int y)>& pixel)
{
  lumora::test::TBmpImage img;
  img.Width = w;
  img.Height = h;
  img.PpmX = img.PpmY = 2835;
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) {
      const lumora::TRGB c = pixel(x, y);
      row.insert(row.end(), {c.b, c.g, c.r});
    }
    lumora::test::AddRow(img.Pixels, row);
  }
  return lumora::test::BuildBmp(img);
}

// Colourful fixtures: a warm source and a cool destination, so that a match changes pixels.
inline lumora::TRGB Warm(int x, int y)
{
  return {uint8_t(20 + (x * 7 + y) % 60), uint8_t(60 + (x * 3 + y * 5) % 120), uint8_t(120 + (x + y * 3) % 130)};
}
inline lumora::TRGB Cool(int x, int y)
{
  return {uint8_t(110 + (x * 5 + y * 2) % 140), uint8_t(50 + (x + y * 7) % 100), uint8_t(10 + (x * 2 + y) % 70)};
}

// A folder of fixtures, removed with the object.
class TFixtureDir {
public:
  std::string Write(const std::string& name, const std::vector<uint8_t>& content)
  {
    const std::string path = fDir.filePath(QString::fromStdString(name)).toStdString();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    return path;
  }
  std::string Path(const std::string& name) const { return fDir.filePath(QString::fromStdString(name)).toStdString(); }
  QString Dir() const { return fDir.path(); }

private:
  QTemporaryDir fDir;
};

inline bool SamePixels(const lumora::TLuBitmap& a, const lumora::TLuBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const int64_t bytes = int64_t(a.Width()) * a.BitCount() / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(bytes)) != 0) return false;
  return true;
}

inline bool SameMask(const lumora::TLuMask& a, const lumora::TLuMask& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  if (a.X1 != b.X1 || a.Y1 != b.Y1 || a.X2 != b.X2 || a.Y2 != b.Y2) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if ((a.GetPixel(x, y) != 0) != (b.GetPixel(x, y) != 0)) return false;
  return true;
}

// A window with a warm source and a cool destination fixture written for it, loaded through
// the open dialog's answer hook as a user's choice would be. Public, so that table-driven cases
// and session drivers can use it.
class THbWindowTest : public ::testing::Test {
public:
  // Clicks go through the mouse (press and release on the button) when MouseClicks, else
  // through the button's click().
  explicit THbWindowTest(bool mouseClicks = false) : fMouseClicks(mouseClicks) {}

  void SetUp() override { Messages().clear(); }
  void TearDown() override
  {
    fForm.reset();
    lumora::LuSetOpenDialogAnswer({});
  }

  // Writes source.bmp and dest.bmp of the given sizes.
  void WriteFixtures(QSize source, QSize dest)
  {
    fSource = fDir.Write("source.bmp", Bmp24(source.width(), source.height(), Warm));
    fDest = fDir.Write("dest.bmp", Bmp24(dest.width(), dest.height(), Cool));
  }
  // A new shown window, of Size when one is given.
  void NewForm(QSize size = {})
  {
    fForm = std::make_unique<TMainForm>();
    if (size.isValid()) fForm->resize(size);
    fForm->show();
  }

  template <class T>
  T* Child(const char* name) const
  {
    T* w = fForm->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(const char* button)
  {
    auto* b = Child<QPushButton>(button);
    if (!b) return;
    if (fMouseClicks)
      QTest::mouseClick(b, Qt::LeftButton);
    else
      b->click();
  }
  // Runs a load button with the dialog answering Path (empty: cancelled); each request the
  // dialog got is kept in fRequests.
  void Load(const char* button, const std::string& path)
  {
    lumora::LuSetOpenDialogAnswer([this, path](const lumora::TLuOpenDialogRequest& r) {
      fRequests.push_back(r);
      return path;
    });
    Click(button);
  }
  void LoadBoth(const std::string& source, const std::string& dest)
  {
    Load("btnLoadSource", source);
    Load("btnLoadDest", dest);
  }
  void LoadBoth() { LoadBoth(fSource, fDest); }
  lumora::TLumoraView* Source() const { return fForm->rozSource(); }
  lumora::TLumoraView* Dest() const { return fForm->rozDest(); }

  TFixtureDir fDir;
  std::string fSource, fDest;
  std::unique_ptr<TMainForm> fForm;
  std::vector<lumora::TLuOpenDialogRequest> fRequests;

private:
  bool fMouseClicks;
};

}  // namespace huebridge::test
