/*
 * Measures and compares window states for undo. Bytes adds up the pixel memory of a state's
 * bitmaps and masks, while SameAs decides whether two states match, testing cheap scalar fields
 * before it scans masks and layer bitmaps. Both comparison helpers check dimensions and format
 * first, because the scans that follow index both operands with the first one's bounds.
 */
#include "app/HbUndoHistory.h"

#include <cstring>

namespace huebridge {

using namespace lumora;

namespace {

int64_t BitmapBytes(const TLuBitmap* b)
{
  if (!b) return 0;
  int64_t bytes = b->ImageSize();
  if (const TLuBitmap* alpha = b->ExistingAlphaChannel()) bytes += alpha->ImageSize();
  return bytes;
}

int64_t MaskBytes(const TLuMask& m) { return m.RowLen() * m.Height(); }

bool SameRows(const TLuBitmap& a, const TLuBitmap& b)
{
  // Only the bytes that hold pixels are compared, so padding at the end of a row cannot make equal
  // images differ: 3 pixels of 24 bits give (72 + 7) / 8 = 9 bytes.
  const size_t bytes = static_cast<size_t>((int64_t(a.Width()) * a.BitCount() + 7) / 8);
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), bytes) != 0) return false;
  return true;
}

}  // namespace

bool HbSameBitmap(const TLuBitmap& a, const TLuBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  if (a.IsEmpty()) return true;
  // Equal indices can stand for different colours, so palettes must match before the rows count.
  const TLuArrayOfTRGB &pa = a.PaletteArray(), &pb = b.PaletteArray();
  if (pa.size() != pb.size() || (!pa.empty() && std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(TRGB)) != 0))
    return false;
  if (!SameRows(a, b)) return false;
  const TLuBitmap* aa = a.HasAlphaChannel() ? a.ExistingAlphaChannel() : nullptr;
  const TLuBitmap* ba = b.HasAlphaChannel() ? b.ExistingAlphaChannel() : nullptr;
  // With an alpha channel missing on either side, the bitmaps match only if both lack one.
  if (!aa || !ba) return !aa == !ba;
  return aa->Width() == ba->Width() && aa->Height() == ba->Height() && SameRows(*aa, *ba);
}

bool HbSameMask(const TLuMask& a, const TLuMask& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel()) return false;
  if (a.X1 != b.X1 || a.Y1 != b.Y1 || a.X2 != b.X2 || a.Y2 != b.Y2 || a.Full() != b.Full()) return false;
  if (a.X1 > a.X2 || a.Y1 > a.Y2) return true;  // both empty
  // Pixels outside the shared bounds are not compared.
  for (int y = a.Y1; y <= a.Y2 && y < a.Height(); ++y)
    for (int x = a.X1; x <= a.X2 && x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  return true;
}

int64_t THbWindowState::Bytes() const
{
  // Masks count whether or not their flags are set; a null source image adds 0.
  int64_t bytes = BitmapBytes(SourceImage.get()) + MaskBytes(SourceSel) + MaskBytes(DestSel) +
                  MaskBytes(SavedSourceMask) + MaskBytes(MatchedDestMask);
  for (const THbLayerState& l : Layers) bytes += BitmapBytes(l.Bitmap.get());
  return bytes;
}

bool THbWindowState::SameAs(const THbWindowState& o) const
{
  if (SourceHasSel != o.SourceHasSel || DestHasSel != o.DestHasSel || Amount != o.Amount ||
      PreserveLum != o.PreserveLum || Matched != o.Matched || HadSourceSelection != o.HadSourceSelection ||
      MatchedDestSelection != o.MatchedDestSelection || CurrentLayer != o.CurrentLayer ||
      Layers.size() != o.Layers.size())
    return false;
  // The flags are already known to be equal here, so a mask left over behind a cleared flag is
  // ignored.
  if (SourceHasSel && !HbSameMask(SourceSel, o.SourceSel)) return false;
  if (DestHasSel && !HbSameMask(DestSel, o.DestSel)) return false;
  if (HadSourceSelection && !HbSameMask(SavedSourceMask, o.SavedSourceMask)) return false;
  if (MatchedDestSelection && !HbSameMask(MatchedDestMask, o.MatchedDestMask)) return false;
  for (size_t i = 0; i < Layers.size(); ++i) {
    const THbLayerState &a = Layers[i], &b = o.Layers[i];
    if (a.X != b.X || a.Y != b.Y || a.W != b.W || a.H != b.H || a.Selected != b.Selected || a.Visible != b.Visible)
      return false;
    // A bitmap present on one side only is a difference, which also keeps b.Bitmap from being
    // dereferenced when null.
    if (!a.Bitmap != !b.Bitmap || (a.Bitmap && !HbSameBitmap(*a.Bitmap, *b.Bitmap))) return false;
  }
  return true;
}

}  // namespace huebridge
