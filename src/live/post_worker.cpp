/*
 * Runs each post on one thread of its own that shares a mutex-guarded Shared block with this
 * object. Start leaves a body there, the thread takes it, posts with the lock released and stores
 * the result, and TakeAnswer collects it. Abandon sets stop, which both wakes the waiting thread
 * and is passed to the post, waits for the thread's `ended` flag at most a given time, and then
 * joins or detaches it. The thread holds its own shared_ptr to Shared, so a detached thread still
 * has a live block to write into.
 */
#include "live/post_worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvanel {

// Every field but `stop` and `thread` is read and written only under `mutex`. `stop` is atomic
// because the post reads it while the lock is not held.
struct PostWorker::Shared {
  explicit Shared(Post p) : post(std::move(p)) {}
  Post post;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> body;   // handed over, not yet taken by the thread
  bool posting = false;              // the thread is posting
  std::optional<PostResult> answer;  // not yet collected
  bool ended = false;                // the thread has returned
  std::thread thread;
};

PostWorker::PostWorker(Post post) : shared_(std::make_shared<Shared>(std::move(post))) {
  // The thread keeps the shared part alive, so that an abandoned post may finish after this
  // object is gone.
  shared_->thread = std::thread([shared = shared_] {
    std::unique_lock lock(shared->mutex);
    while (true) {
      // Sleeps until there is a body or a stop; `stop` is checked first, so a body left behind by
      // Start is dropped once Abandon has run.
      shared->changed.wait(lock, [&] { return shared->stop || shared->body.has_value(); });
      if (shared->stop) break;
      std::string body = std::move(*shared->body);
      shared->body.reset();
      shared->posting = true;
      // The lock is released for the whole post, so Busy, Start and TakeAnswer never wait on the
      // network.
      lock.unlock();
      PostResult result = shared->post(body, shared->stop);
      lock.lock();
      shared->posting = false;
      shared->answer = std::move(result);
    }
    // Still under the lock that the wait re-took, so Abandon's predicate sees `ended` and the
    // notify together.
    shared->ended = true;
    shared->changed.notify_all();
  });
}

PostWorker::~PostWorker() {
  Abandon(std::chrono::milliseconds(0));
}

bool PostWorker::Busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->body.has_value() || shared_->posting || shared_->answer.has_value();
}

void PostWorker::Start(std::string body) {
  {
    std::lock_guard lock(shared_->mutex);
    // A body handed over while one is queued, being posted or not yet collected, or after Abandon,
    // is silently dropped.
    if (shared_->stop || shared_->body || shared_->posting || shared_->answer) return;
    shared_->body = std::move(body);
  }
  shared_->changed.notify_all();
}

std::optional<PostResult> PostWorker::TakeAnswer() {
  std::lock_guard lock(shared_->mutex);
  std::optional<PostResult> answer = std::move(shared_->answer);
  shared_->answer.reset();
  return answer;
}

void PostWorker::Abandon(std::chrono::milliseconds longest) {
  // After a join or a detach the thread is not joinable, so a second Abandon, or the destructor
  // after one, does nothing.
  if (!shared_->thread.joinable()) return;
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->changed.notify_all();
  // With 0 ms, as the destructor calls it, this only checks `ended` once. A post still under way
  // is then detached.
  const bool ended = shared_->changed.wait_for(lock, longest, [&] { return shared_->ended; });
  lock.unlock();
  if (ended) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
}

}  // namespace orvanel
