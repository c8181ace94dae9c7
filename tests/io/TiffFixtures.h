// A small TIFF writer for the reader tests: classic or 64-bit layout, either byte order, any
// tags, several directories, and the LZW and PackBits encoders the fixtures need.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace tifftest {

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kFloat = 11, kLong8 = 16 };

struct Tag {
  uint16_t Id;
  uint16_t Type;
  std::vector<uint64_t> Values;  // rationals as numerator, denominator pairs
  std::vector<uint8_t> Bytes;    // for BYTE / ASCII / UNDEFINED values
  int DataRef = -1;              // >= 0: the value is the offsets of these data blocks
};

struct Directory {
  std::vector<Tag> Tags;
  void Set(uint16_t id, uint16_t type, std::vector<uint64_t> v) { Tags.push_back({id, type, std::move(v), {}, -1}); }
  void Text(uint16_t id, const std::string& s)
  {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    Tags.push_back({id, kAscii, {}, b, -1});
  }
  // The blocks become one data set; Offsets and Counts tags point at them.
  std::vector<std::vector<uint8_t>> Blocks;
  uint16_t OffsetsTag = 273, CountsTag = 279;
};

class Writer {
public:
  bool LittleEndian = true;
  bool BigTiff = false;
  std::vector<Directory> Dirs;
  // Next-directory offset of the last directory: -1 ends the chain, else a directory index.
  int LastNext = -1;
  // Zero bytes before the TIFF data that every offset counts (room for a stream header).
  size_t Prefix = 0;

  std::vector<uint8_t> Build()
  {
    out.assign(Prefix, 0);
    Put(LittleEndian ? 0x4949 : 0x4D4D, 2, true);
    if (BigTiff) {
      Put(43, 2), Put(8, 2), Put(0, 2), Put(0, 8);
    } else {
      Put(42, 2), Put(0, 4);
    }
    const size_t firstField = Prefix + (BigTiff ? 8 : 4);
    std::vector<size_t> nextFields, dirPos;
    size_t prevField = firstField;
    for (auto& d : Dirs) {
      // Data blocks first, then the directory.
      std::vector<uint64_t> offsets, counts;
      for (auto& b : d.Blocks) {
        Align();
        offsets.push_back(out.size());
        counts.push_back(b.size());
        out.insert(out.end(), b.begin(), b.end());
      }
      std::vector<Tag> tags = d.Tags;
      if (!d.Blocks.empty()) {
        const uint16_t t = BigTiff ? kLong8 : kLong;
        tags.push_back({d.OffsetsTag, t, offsets, {}, -1});
        tags.push_back({d.CountsTag, t, counts, {}, -1});
      }
      std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.Id < b.Id; });
      // Out-of-line values.
      const int inl = BigTiff ? 8 : 4;
      std::vector<std::vector<uint8_t>> enc;
      for (auto& t : tags) enc.push_back(Encode(t));
      std::vector<uint64_t> where(tags.size(), 0);
      for (size_t i = 0; i < tags.size(); ++i)
        if (int(enc[i].size()) > inl) {
          Align();
          where[i] = out.size();
          out.insert(out.end(), enc[i].begin(), enc[i].end());
        }
      Align();
      dirPos.push_back(out.size());
      Patch(prevField, out.size(), BigTiff ? 8 : 4);
      Put(tags.size(), BigTiff ? 8 : 2);
      for (size_t i = 0; i < tags.size(); ++i) {
        Put(tags[i].Id, 2), Put(tags[i].Type, 2);
        Put(Count(tags[i]), BigTiff ? 8 : 4);
        if (int(enc[i].size()) > inl) {
          Put(where[i], inl);
        } else {
          std::vector<uint8_t> f = enc[i];
          f.resize(size_t(inl), 0);
          out.insert(out.end(), f.begin(), f.end());
        }
      }
      prevField = out.size();
      Put(0, BigTiff ? 8 : 4);
    }
    if (LastNext >= 0 && size_t(LastNext) < dirPos.size()) Patch(prevField, dirPos[size_t(LastNext)], BigTiff ? 8 : 4);
    return out;
  }

private:
  static uint64_t Count(const Tag& t)
  {
    if (!t.Bytes.empty()) return t.Bytes.size();
    return t.Type == kRational ? t.Values.size() / 2 : t.Values.size();
  }
  std::vector<uint8_t> Encode(const Tag& t)
  {
    if (!t.Bytes.empty()) return t.Bytes;
    std::vector<uint8_t> b;
    const int size = t.Type == kShort ? 2 : t.Type == kLong8 ? 8 : t.Type == kByte ? 1 : 4;
    for (uint64_t v : t.Values)
      for (int k = 0; k < size; ++k) b.push_back(uint8_t(v >> (LittleEndian ? 8 * k : 8 * (size - 1 - k))));
    return b;
  }
  void Put(uint64_t v, int size, bool raw = false)
  {
    for (int k = 0; k < size; ++k) out.push_back(uint8_t(v >> ((LittleEndian || raw) ? 8 * k : 8 * (size - 1 - k))));
  }
  void Patch(size_t at, uint64_t v, int size)
  {
    for (int k = 0; k < size; ++k) out[at + size_t(k)] = uint8_t(v >> (LittleEndian ? 8 * k : 8 * (size - 1 - k)));
  }
  void Align()
  {
    if (out.size() & 1) out.push_back(0);
  }
  std::vector<uint8_t> out;
};

// One image directory with the usual tags; Data is split into strips of RowsPerStrip rows.
inline Directory Image(int w, int h, int spp, int bps, int photometric, const std::vector<uint8_t>& data,
                       int rowsPerStrip = 0, int rowBytes = 0)
{
  Directory d;
  d.Set(256, kLong, {uint64_t(w)});
  d.Set(257, kLong, {uint64_t(h)});
  d.Set(258, kShort, std::vector<uint64_t>(size_t(spp), uint64_t(bps)));
  d.Set(262, kShort, {uint64_t(photometric)});
  d.Set(277, kShort, {uint64_t(spp)});
  if (rowsPerStrip > 0) {
    d.Set(278, kLong, {uint64_t(rowsPerStrip)});
    const size_t chunk = size_t(rowsPerStrip) * size_t(rowBytes);
    for (size_t at = 0; at < data.size(); at += chunk)
      d.Blocks.emplace_back(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + chunk)));
  } else {
    d.Blocks.push_back(data);
  }
  return d;
}

inline std::vector<uint8_t> Single(Directory d, bool le = true, bool big = false)
{
  Writer w;
  w.LittleEndian = le;
  w.BigTiff = big;
  w.Dirs.push_back(std::move(d));
  return w.Build();
}

// TIFF LZW, most significant bit first, with the code width growing one code early; with Old
// the variant of old files: least significant bit first, growing at the power of two.
inline std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t>& in, bool old = false)
{
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0, width = 9, next = 258;
  auto put = [&](int code) {
    if (old) {
      acc |= uint64_t(code) << bits;
      bits += width;
      while (bits >= 8) out.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
    } else {
      acc = acc << width | uint64_t(code);
      bits += width;
      while (bits >= 8) out.push_back(uint8_t(acc >> (bits - 8))), bits -= 8;
    }
  };
  std::map<std::pair<int, int>, int> dict;
  put(256);
  int cur = -1;
  for (uint8_t b : in) {
    if (cur < 0) {
      cur = b;
      continue;
    }
    auto it = dict.find({cur, b});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    put(cur);
    dict[{cur, b}] = next++;
    if (next + (old ? 0 : 1) > (1 << width) && width < 12) ++width;
    if (next >= 4094) {
      put(256);
      dict.clear();
      next = 258, width = 9;
    }
    cur = b;
  }
  if (cur >= 0) put(cur);
  put(257);
  if (bits > 0) out.push_back(old ? uint8_t(acc) : uint8_t(acc << (8 - bits)));
  return out;
}

inline std::vector<uint8_t> EncodePackBits(const std::vector<uint8_t>& in)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(in[i]);
      i += run;
    } else {
      size_t n = 1;
      while (i + n < in.size() && n < 128 && !(i + n + 1 < in.size() && in[i + n] == in[i + n + 1])) ++n;
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n));
      i += n;
    }
  }
  return out;
}

inline std::vector<uint8_t> EncodeDeflate(const std::vector<uint8_t>& in)
{
  uLongf n = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(n);
  compress(out.data(), &n, in.data(), uLong(in.size()));
  out.resize(n);
  return out;
}

}  // namespace tifftest
