#include "decoder/kiss_reader.h"

#include <algorithm>
#include <cstring>

namespace orvanel {
namespace {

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
  // The bytes of an abandoned frame were written all the same.
  if (inFrame_ && length_ > 0) std::memcpy(kept_.data(), assembly_.data(), kKeptPositions);
  inFrame_ = false;
  escapePending_ = false;
  length_ = 0;
  malformedEscapes_ = 0;
}

void KissReader::StartAssembling() {
  std::memcpy(assembly_.data(), kept_.data(), kKeptPositions);
}

void KissReader::Put(std::uint8_t byte) {
  if (length_ == 0) StartAssembling();
  if (length_ < kFrameBufferSize) {
    assembly_[static_cast<std::size_t>(length_)] = byte;
  }
  if (length_ < kMaxFrameLength) ++length_;
}

void KissReader::Append(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  if (length_ == 0) StartAssembling();
  const auto length = static_cast<std::size_t>(length_);
  if (length < kFrameBufferSize) {
    CopyRun(assembly_.data() + length, bytes, std::min(count, kFrameBufferSize - length));
  }
  length_ = static_cast<int>(std::min<std::size_t>(length + count, kMaxFrameLength));
}

const std::uint8_t* KissReader::Assemble(const std::uint8_t* p, const std::uint8_t* stop,
                                         const std::uint8_t* end,
                                         kiss_detail::FramingByteFinder& finder, bool& complete) {
  for (;;) {
    // Copy the plain run up to the next FEND or FESC in one go.
    Append(p, static_cast<std::size_t>(stop - p));
    if (stop == end) return end;
    if (*stop == kFend) {
      if (length_ > 0) {
        Put(kFend);
        complete = true;
      }
      return stop + 1;
    }
    p = stop + 1;
    if (p == end) {
      escapePending_ = true;  // the escaped byte comes with the next block
      return end;
    }
    if (!ResolveEscape(*p)) {
      stop = p;  // the FEND still closes the frame
      continue;
    }
    ++p;
    stop = finder.Next(p);
  }
}

Frame KissReader::Resolve(const Frame& unresolved) {
  // The frame's first 16 positions lie plain in the block, so nothing of the kept ones shows.
  const std::uint8_t* p = unresolved.bytes;
  const std::uint8_t* const close = p + unresolved.rawSize - 1;
  std::size_t length = 0;
  const auto put = [&](std::uint8_t byte) {
    if (length < kFrameBufferSize) assembly_[length] = byte;
    ++length;
  };
  while (p < close) {
    const std::uint8_t* fesc = static_cast<const std::uint8_t*>(
        std::memchr(p, kFesc, static_cast<std::size_t>(close - p)));
    if (fesc == nullptr) fesc = close;
    if (length < kFrameBufferSize) {
      CopyRun(assembly_.data() + length, p,
              std::min(static_cast<std::size_t>(fesc - p), kFrameBufferSize - length));
    }
    length += static_cast<std::size_t>(fesc - p);
    if (fesc == close) break;
    // A FESC right before the closing FEND is dropped; one before any other byte than TFEND or
    // TFESC is dropped with that byte.
    if (fesc + 1 < close) {
      if (fesc[1] == kTfend) put(kFend);
      if (fesc[1] == kTfesc) put(kFesc);
    }
    p = fesc + 2;
  }
  put(kFend);
  Frame frame;
  frame.bytes = assembly_.data();
  frame.length = unresolved.length;
  return frame;
}

const std::uint8_t* KissReader::Resume(const std::uint8_t* p, const std::uint8_t* end) {
  if (!inFrame_) {
    const auto* fend =
        static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
    if (fend == nullptr) return end;
    inFrame_ = true;
    length_ = 0;
    return fend + 1;
  }
  escapePending_ = false;
  return ResolveEscape(*p) ? p + 1 : p;  // a FEND is left to close the frame
}

bool KissReader::ResolveEscape(std::uint8_t byte) {
  if (byte == kTfend) {
    Put(kFend);
  } else if (byte == kTfesc) {
    Put(kFesc);
  } else {
    ++malformedEscapes_;  // both bytes are dropped
    if (byte == kFend) return false;
  }
  return true;
}

void KissReader::EndLog(FrameSink& sink) {
  if (inFrame_ && length_ > 0) {
    // The read that finds the end stores the last byte once more in the position after the frame;
    // only the source address of a frame this short can reach it.
    Put(lastByte_);
    sink.OnFrame(Assembled(), true);
  }
  inFrame_ = false;
  escapePending_ = false;
  length_ = 0;
}

}  // namespace orvanel
