#include "decoder/kiss_reader.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvanel {
namespace {

// The first FEND or FESC in [p, end), or end. Frames are short, so one pass over both bytes
// beats two memchr calls.
const std::uint8_t* FindSpecial(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p) {
    if (*p == kFend || *p == kFesc) return p;
  }
  return end;
}

// memcpy for the short runs of a frame. Fixed-size pieces that overlap at the end write nothing
// outside [dst, dst + n), and avoid the slow start of the string instructions that a compiler
// may choose for a bounded variable size.
void CopyRun(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      std::memcpy(dst + i, src + i, 16);
    if (i < n) std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      dst[i] = src[i];
  }
}

}  // namespace

void KissReader::BeginLog() {
  inFrame_ = false;
  escapePending_ = false;
  malformedEscapes_ = 0;
}

void KissReader::Put(std::uint8_t byte) {
  if (frame_.FrameLength < kFrameBufferSize) {
    frame_.FrameBuffer[static_cast<std::size_t>(frame_.FrameLength)] = byte;
  }
  if (frame_.FrameLength < kMaxFrameLength) ++frame_.FrameLength;
}

void KissReader::Append(const std::uint8_t* bytes, std::size_t count) {
  const auto length = static_cast<std::size_t>(frame_.FrameLength);
  if (length < kFrameBufferSize) {
    CopyRun(frame_.FrameBuffer.data() + length, bytes, std::min(count, kFrameBufferSize - length));
  }
  frame_.FrameLength = static_cast<int>(std::min<std::size_t>(length + count, kMaxFrameLength));
}

void KissReader::Feed(std::span<const std::uint8_t> bytes, FrameSink& sink) {
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  lastByte_ = end[-1];

  while (p < end) {
    if (!inFrame_) {
      const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, end - p));
      if (fend == nullptr) return;
      p = fend + 1;
      inFrame_ = true;
      frame_.FrameLength = 0;
      continue;
    }
    if (escapePending_) {
      if (*p == kFend) {
        ++malformedEscapes_;
        escapePending_ = false;
        continue;  // the FEND still closes the frame
      }
      escapePending_ = false;
      if (*p == kTfend) {
        Put(kFend);
      } else if (*p == kTfesc) {
        Put(kFesc);
      } else {
        ++malformedEscapes_;
      }
      ++p;
      continue;
    }
    // Copy the plain run up to the next FEND or FESC in one go.
    const std::uint8_t* stop = FindSpecial(p, end);
    Append(p, static_cast<std::size_t>(stop - p));
    p = stop;
    if (p == end) return;
    ++p;
    if (*stop == kFesc) {
      escapePending_ = true;
    } else if (frame_.FrameLength > 0) {
      Put(kFend);
      sink.OnFrame(frame_, false);
      frame_.FrameLength = 0;
    }
  }
}

void KissReader::EndLog(FrameSink& sink) {
  if (inFrame_ && frame_.FrameLength > 0) {
    // The read that finds the end stores the last byte once more in the position after the frame;
    // nothing reads that position.
    Put(lastByte_);
    sink.OnFrame(frame_, true);
  }
  inFrame_ = false;
  escapePending_ = false;
}

}  // namespace orvanel
