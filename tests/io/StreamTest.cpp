/*
 * Checks how a format-check stream serves reads from a window over another stream, and how a file
 * stream reports a failed open. The sources hold bytes equal to their own offsets, so a byte read
 * back shows where it came from. A counting source and the stream's own fill counter show whether
 * the window was used.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "io/LuStream.h"

namespace lumora {
namespace {

// A memory stream that counts the reads that reach it.
class TCountingStream : public TLuMemoryStream {
public:
  using TLuMemoryStream::TLuMemoryStream;
  int64_t Read(void* buffer, int64_t count) override
  {
    ++Reads;
    return TLuMemoryStream::Read(buffer, count);
  }
  int Reads = 0;
};

// Values wrap after 255, so byte and offset agree only for sizes up to 256.
std::vector<uint8_t> Bytes(size_t n)
{
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

TEST(FormatCheckStream, SmallProbesShareOneWindowRead)
{
  TCountingStream source(Bytes(200));
  TLuFormatCheckStream s(source, 64);
  uint8_t b[8];
  // The positions go backwards as well as forwards, and the last probe ends at 56 + 8 = 64,
  // exactly the window's end.
  for (int64_t pos : {0, 10, 3, 40, 56}) {
    s.Seek(pos, luSeekBegin);
    ASSERT_EQ(s.Read(b, 8), 8);
    EXPECT_EQ(b[0], pos);
    EXPECT_EQ(s.Position(), pos + 8);
  }
  EXPECT_EQ(source.Reads, 1);
  // A read reaching past the window refills it from the current position.
  s.Seek(60, luSeekBegin);
  ASSERT_EQ(s.Read(b, 8), 8);
  EXPECT_EQ(b[7], 67);
  EXPECT_EQ(source.Reads, 2);
}

TEST(FormatCheckStream, LongReadsGoStraightToTheSource)
{
  TCountingStream source(Bytes(200));
  TLuFormatCheckStream s(source, 16);
  std::vector<uint8_t> b(40);
  s.Seek(5, luSeekBegin);
  ASSERT_EQ(s.Read(b.data(), 40), 40);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[39], 44);
  EXPECT_EQ(s.Position(), 45);
  // The 40 bytes exceed the 16-byte window, so it is never filled, yet the position still advances
  // from 5 to 45.
  EXPECT_EQ(s.WindowFills(), 0);
}

TEST(FormatCheckStream, EndOfStreamAndSeeking)
{
  TLuMemoryStream source(Bytes(20));
  source.Seek(4, luSeekBegin);
  TLuFormatCheckStream s(source, 64);
  EXPECT_EQ(s.Position(), 4);  // starts where the source stood
  EXPECT_EQ(s.Size(), 20);
  uint8_t b[8] = {};
  ASSERT_EQ(s.Read(b, 2), 2);
  EXPECT_EQ(b[0], 4);

  EXPECT_EQ(s.Seek(-3, luSeekEnd), 17);
  EXPECT_EQ(s.Read(b, 8), 3);  // only what is left
  EXPECT_EQ(b[2], 19);
  EXPECT_EQ(s.Read(b, 8), 0);
  EXPECT_EQ(s.Seek(10, luSeekEnd), 30);  // no clamping
  EXPECT_EQ(s.Read(b, 4), 0);
  // From 30 this would land on -1: the call returns that value, but the position stays at 30.
  EXPECT_EQ(s.Seek(-31, luSeekCurrent), -1);  // negative positions are refused
  EXPECT_EQ(s.Position(), 30);

  try {
    s.Write(b, 1);
    FAIL() << "no exception";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "TLuFormatCheckStream cannot write");
  }
}

TEST(FileStream, MissingFileAndFolderRaiseTheOpenError)
{
  for (const char* name : {"/nonexistent-dir/x.bmp", "/tmp"}) {
    SCOPED_TRACE(name);
    try {
      TLuFileStream f(name);
      FAIL() << "no exception";
    } catch (const EFOpenError& e) {
      // Searching backwards from index 0 makes this a prefix test, leaving the reason after the
      // file name open.
      EXPECT_EQ(std::string(e.what()).rfind(std::string("Cannot open file \"") + name + "\". ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace lumora
