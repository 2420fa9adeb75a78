// Posts on a thread of its own, so that a slow or silent server never holds up reception: the
// receive loop hands over a body and later collects the answer, without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "live/http_post.h"

namespace orvanel {

class PostWorker {
 public:
  // Posts one body; gives up soon after `stop` is set.
  using Post = std::function<PostResult(const std::string& body, const std::atomic<bool>& stop)>;

  explicit PostWorker(Post post);
  // Abandon(0).
  ~PostWorker();
  PostWorker(const PostWorker&) = delete;
  PostWorker& operator=(const PostWorker&) = delete;

  // A post is under way, or its answer has not been collected.
  bool Busy() const;
  // Starts posting `body`; only when not Busy().
  void Start(std::string body);
  // The answer of the post Start began, once it is there.
  std::optional<PostResult> TakeAnswer();
  // Tells the post under way to stop and waits for it at most `longest`; a post that takes longer
  // is left to end on its own (it holds nothing of this object's). No post starts afterwards.
  void Abandon(std::chrono::milliseconds longest);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvanel
