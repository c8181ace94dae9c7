/*
 * Reads a 1000-byte memory stream through a buffered reader with a 64-byte window, checks each
 * read and position against the source bytes, and then checks that the source stands where the
 * reader stood once the reader is destroyed.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "io/LuStream.h"
#include "io/LuBufferedReadStream.h"

using namespace lumora;

namespace {

TEST(BufferedReadStream, ReadsLikeTheUnderlyingStreamAndLeavesItAtItsPosition)
{
  std::vector<uint8_t> data(1000);
  std::iota(data.begin(), data.end(), 0);
  TLuMemoryStream source(data.data(), int64_t(data.size()));
  source.Seek(10, luSeekBegin);
  {
    TLuBufferedReadStream s(source, 64);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Size(), 1000);
    // Short reads across window edges, a long read past the window, seeks back and forth.
    struct Step {
      int64_t seek;  // -1: read on from where we are
      int64_t count;
    } steps[] = {{-1, 5}, {-1, 60}, {-1, 200}, {30, 3}, {990, 20}, {-1, 4}, {500, 64}, {0, 1}};
    int64_t pos = 10;
    for (const auto& st : steps) {
      if (st.seek >= 0) {
        ASSERT_EQ(s.Seek(st.seek, luSeekBegin), st.seek);
        pos = st.seek;
      }
      std::vector<uint8_t> got(size_t(st.count));
      const int64_t n = s.Read(got.data(), st.count);
      // Reads stop at the end: 20 bytes from 990 give 10, and the next 4 give 0.
      const int64_t want = std::min<int64_t>(st.count, 1000 - pos);
      ASSERT_EQ(n, want) << pos;
      for (int64_t i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)], data[size_t(pos + i)]) << pos + i;
      pos += n;
      EXPECT_EQ(s.Position(), pos);
    }
    EXPECT_EQ(s.Seek(-5, luSeekEnd), 995);
    EXPECT_EQ(s.Seek(-2000, luSeekCurrent), -1);
    EXPECT_THROW(s.Write(data.data(), 1), ELuException);
    // The source is compared only after the scope closes, because the reader may have fetched
    // ahead until then.
    s.Seek(123, luSeekBegin);
  }
  EXPECT_EQ(source.Position(), 123);
}

}  // namespace
