// KISS frame reader: takes the bytes of a log in blocks of any size and hands out frames.
//
// Framing, as software TNCs and the kernel's KISS driver read it:
//  - FEND (0xC0) delimits frames. Every FEND ends the frame in progress, if that frame holds at
//    least one byte, and opens the next one. So "FEND 00 a FEND 00 b FEND" gives two frames and a
//    run of FENDs gives no empty frames.
//  - Bytes before the first FEND of a log are noise and dropped; the frame after that FEND is read.
//  - FESC TFEND stands for the data byte 0xC0 and FESC TFESC for 0xDB. FESC followed by any other
//    byte is a protocol error: both bytes are dropped and the frame goes on. A FEND after a FESC
//    still ends the frame; an open escape never reaches the next frame.
//  - TFEND and TFESC without a FESC before them are ordinary data bytes.
//
// A frame is counted in positions, position 1 being the KISS command byte. The closing FEND is a
// position of its own and counted in length. Frames longer than 512 positions keep their first
// 512 bytes and their full count (up to 32767).
//
// The frame layout is an overlay: one buffer that every frame writes from position 1 on and that
// is never cleared, so positions beyond length hold what earlier frames left there. Of those
// leftovers only positions 1..16 can ever matter (the source address at 9..15 is decoded even for
// a shorter frame; everything else reads positions of the frame itself). So the reader does not
// keep the whole overlay: it keeps positions 1..16 exactly as the overlay would hold them, and
// hands each frame over as a view. A frame that lies inside one block, has no escapes and holds at
// least 16 positions is handed over where it lies in the block; any other frame is put together
// in the reader's own memory on top of the kept positions 1..16. Either way, while the sink
// handles the frame it may read positions 1..max(min(length, 512), 16), and those of
// positions 1..16 beyond length show what earlier frames left there. A sink that keeps bytes
// past its OnFrame call copies them.
//
// A frame cut off by the end of the log is handed over with `atEndOfFile` set; like a frame that
// ended in a FEND, it counts one position beyond its last byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "decoder/kiss.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvanel {

inline constexpr int kFrameBufferSize = 512;
inline constexpr int kMaxFrameLength = 32767;
// Beyond its own end, a frame shows earlier frames' bytes up to this position.
inline constexpr int kKeptPositions = 16;

// What a frame shows before any bytes were read: zeros.
inline constexpr std::array<std::uint8_t, kFrameBufferSize> kBlankFrame{};

// A frame as the sink sees it; only valid during OnFrame.
struct Frame {
  // Position 1. Points into the block being fed when `inBlock` is set, else into the reader.
  const std::uint8_t* bytes = kBlankFrame.data();
  int length = 0;
  // The bytes stay where they are until Feed returns; otherwise only until the next frame.
  bool inBlock = false;
  // Non-zero for a frame handed over with its escape sequences still in it, to a sink that asks
  // for such frames: the frame's bytes in the block, closing FEND included. Its length is right
  // and positions 1..16 read as they should; for the others the sink calls KissReader::Resolve.
  std::size_t rawSize = 0;

  bool Unresolved() const { return rawSize != 0; }

  // The byte at a position counted from 1, as the frame layout is written.
  std::uint8_t At(int position) const { return bytes[position - 1]; }
  // Positions that may be read: the frame's own, at most 512, and never fewer than 16.
  int ReadablePositions() const {
    const int own = length < kFrameBufferSize ? length : kFrameBufferSize;
    return own > kKeptPositions ? own : kKeptPositions;
  }
};

class FrameSink {
 public:
  virtual void OnFrame(const Frame& frame, bool atEndOfFile) = 0;

 protected:
  ~FrameSink() = default;
};

namespace kiss_detail {

// Bit i set when p[i] is a FEND or FESC, for the up to 64 bytes of [p, end).
inline std::uint64_t FramingByteMask(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  if (end - p >= 64) {
    const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    for (int i = 0; i < 64; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const auto bits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc))));
      mask |= static_cast<std::uint64_t>(bits) << i;
    }
    return mask;
  }
#endif
  const std::ptrdiff_t n = end - p < 64 ? end - p : 64;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (p[i] == kFend || p[i] == kFesc) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

// Finds the FEND and FESC bytes of one block. Most frames are shorter than 64 bytes, so the mask
// of 64 bytes is kept and serves several frames without new compares, and there is no loop exit
// to mispredict per frame.
class FramingByteFinder {
 public:
  FramingByteFinder(const std::uint8_t* begin, const std::uint8_t* end)
      : end_(end), base_(begin), mask_(FramingByteMask(begin, end)) {}

  // The first FEND or FESC in [p, end), or end. p must not lie before a FEND or FESC found
  // already.
  const std::uint8_t* Next(const std::uint8_t* p) {
    if (p - base_ >= 64) Load(p);
    for (;;) {
      const std::uint64_t rest = mask_ >> (p - base_);
      if (rest != 0) return p + std::countr_zero(rest);
      if (end_ - base_ <= 64) return end_;
      Load(base_ + 64);
      p = base_;
    }
  }

 private:
  void Load(const std::uint8_t* base) {
    base_ = base;
    mask_ = FramingByteMask(base, end_);
  }

  const std::uint8_t* end_;
  const std::uint8_t* base_;
  std::uint64_t mask_;
};

}  // namespace kiss_detail

// A sink that declares `static constexpr bool kTakesUnresolvedFrames = true;` is handed frames
// whose escape sequences are not resolved yet: most frames a decoder skips need only their length
// and address, and resolving means copying the frame.
template <typename Sink>
concept TakesUnresolvedFrames = requires {
  requires Sink::kTakesUnresolvedFrames;
};

class KissReader {
 public:
  // Forget the framing state of the previous log (not the bytes frames left behind).
  void BeginLog();

  // A template so that a final sink's OnFrame is called directly in the loop over the frames.
  template <typename Sink>
  void Feed(std::span<const std::uint8_t> bytes, Sink& sink);

  // The log has no more bytes: hands over a frame that was cut off.
  void EndLog(FrameSink& sink);

  // A frame that arrives whole and unescaped from elsewhere (`positions` bytes from position 1,
  // closing FEND included), laid over the kept positions as a frame read from a log is. The bytes
  // must stay in place while the sink handles the frame.
  Frame WholeFrame(const std::uint8_t* first, std::size_t positions) {
    return View(first, positions);
  }

  // The frame with its escape sequences resolved, put together in the reader's memory; only
  // during the OnFrame call that handed the unresolved frame over.
  Frame Resolve(const Frame& unresolved);

  // Escape sequences dropped as protocol errors since BeginLog.
  std::uint64_t MalformedEscapes() const { return malformedEscapes_; }

 private:
  // Puts a frame together in assembly_, from p on; `stop` is the first FEND or FESC from p (or
  // the end of the block). Goes on to the frame's closing FEND, setting `complete`, or to the end
  // of the block; returns where it stopped.
  const std::uint8_t* Assemble(const std::uint8_t* p, const std::uint8_t* stop,
                               const std::uint8_t* end, kiss_detail::FramingByteFinder& finder,
                               bool& complete);
  // From the first FESC of a frame whose positions 1..16 lie plain before it: finds the frame's
  // closing FEND in the block, adding up the positions its escape sequences take less than their
  // bytes and the malformed ones. nullptr when the block ends first.
  static const std::uint8_t* SkipEscapes(const std::uint8_t* fesc, const std::uint8_t* end,
                                         kiss_detail::FramingByteFinder& finder,
                                         std::size_t& dropped, std::uint64_t& malformed);
  // The states between frames: before the first FEND of a log, and after a FESC.
  const std::uint8_t* Resume(const std::uint8_t* p, const std::uint8_t* end);
  void Append(const std::uint8_t* bytes, std::size_t count);
  void Put(std::uint8_t byte);
  // The byte after a FESC: stores the escaped byte, or counts a protocol error. False for a FEND,
  // which is not consumed: it still closes the frame.
  bool ResolveEscape(std::uint8_t byte);
  void StartAssembling();

  // Hands over a frame that lies in the block as it is / the frame put together in assembly_;
  // either way its first 16 positions become the kept ones.
  Frame View(const std::uint8_t* first, std::size_t positions);
  Frame Assembled();

  // Positions 1..16 of the overlay after the last frame, or after the bytes of an abandoned one.
  std::array<std::uint8_t, kKeptPositions> kept_{};
  // The frame being put together, when it has escapes or spans blocks; starts as a copy of kept_.
  std::array<std::uint8_t, kFrameBufferSize> assembly_{};
  int length_ = 0;  // positions of the frame in assembly_ so far
  bool inFrame_ = false;
  bool escapePending_ = false;
  std::uint8_t lastByte_ = 0;
  std::uint64_t malformedEscapes_ = 0;
};

template <typename Sink>
void KissReader::Feed(std::span<const std::uint8_t> bytes, Sink& sink) {
  static_assert(std::is_base_of_v<FrameSink, Sink>);
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  lastByte_ = end[-1];
  kiss_detail::FramingByteFinder finder(p, end);

  while (p < end) {
    if (!inFrame_ || escapePending_) {
      p = Resume(p, end);
      continue;
    }
    const std::uint8_t* stop = finder.Next(p);
    if (length_ == 0 && stop != end && *stop == kFend) {
      // The whole frame, closing FEND included, lies here as it is: no copy.
      if (stop != p) sink.OnFrame(View(p, static_cast<std::size_t>(stop + 1 - p)), false);
      p = stop + 1;
      continue;
    }
    if constexpr (TakesUnresolvedFrames<Sink>) {
      if (length_ == 0 && stop - p >= kKeptPositions) {
        kiss_detail::FramingByteFinder ahead = finder;
        std::size_t dropped = 0;
        std::uint64_t malformed = 0;
        const std::uint8_t* close = SkipEscapes(stop, end, ahead, dropped, malformed);
        if (close != nullptr) {
          const auto rawSize = static_cast<std::size_t>(close + 1 - p);
          Frame frame = View(p, rawSize - dropped);
          frame.rawSize = rawSize;
          malformedEscapes_ += malformed;
          finder = ahead;
          sink.OnFrame(frame, false);
          p = close + 1;
          continue;
        }
        // Cut off by the end of the block: put together as usual.
      }
    }
    bool complete = false;
    p = Assemble(p, stop, end, finder, complete);
    if (complete) sink.OnFrame(Assembled(), false);
  }
}

inline const std::uint8_t* KissReader::SkipEscapes(const std::uint8_t* fesc,
                                                   const std::uint8_t* end,
                                                   kiss_detail::FramingByteFinder& finder,
                                                   std::size_t& dropped, std::uint64_t& malformed) {
  const std::uint8_t* stop = fesc;
  while (stop != end) {
    if (*stop == kFend) return stop;
    if (stop + 1 == end) return nullptr;  // the escaped byte comes with the next block
    const std::uint8_t escaped = stop[1];
    if (escaped == kTfend || escaped == kTfesc) {
      dropped += 1;
    } else if (escaped == kFend) {
      dropped += 1;  // the FESC goes, the FEND still closes the frame
      ++malformed;
      return stop + 1;
    } else {
      dropped += 2;
      ++malformed;
    }
    stop = finder.Next(stop + 2);
  }
  return nullptr;
}

inline Frame KissReader::View(const std::uint8_t* first, std::size_t positions) {
  Frame frame;
  frame.length = positions < kMaxFrameLength ? static_cast<int>(positions) : kMaxFrameLength;
  if (positions >= kKeptPositions) {
    std::memcpy(kept_.data(), first, kKeptPositions);
    frame.bytes = first;
    frame.inBlock = true;
  } else {
    // Too short to show the earlier positions up to 16 by itself.
    std::memcpy(kept_.data(), first, positions);
    frame.bytes = kept_.data();
  }
  return frame;
}

inline Frame KissReader::Assembled() {
  std::memcpy(kept_.data(), assembly_.data(), kKeptPositions);
  Frame frame;
  frame.bytes = assembly_.data();
  frame.length = length_;
  length_ = 0;
  return frame;
}

}  // namespace orvanel
