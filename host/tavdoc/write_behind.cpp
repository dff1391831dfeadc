#include "write_behind.h"

#include <tav/tavbase.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace tavpcx::doc::behind {
namespace {

// The front of the file, kept for the whole life of the stream: a DCX
// directory (4100 bytes) and the first page's header, both rewritten after
// every page.
constexpr int64_t kHeadBytes = 8192;
// What waits behind the front before it is written, by a thread of the
// stream while the next bytes come; the last of them stay, as a page's
// header is rewritten once its data are written.
constexpr int64_t kTailBytes = int64_t(4) << 20;
constexpr int64_t kKeptBytes = int64_t(512) << 10;
// Bytes given to one write of the file. The system caches a write in
// pieces of memory as large as it can, which can be slow to get where memory
// is handed back and forth (in a virtual machine, 8 MiB writes of a copy
// took from as long as 1 MiB ones to four times as long); smaller writes
// cost more calls.
constexpr int32_t kWriteBytes = 1 << 20;

constexpr int32_t kOriginBegin = 0;
constexpr int32_t kOriginCurrent = 1;
constexpr int32_t kOriginEnd = 2;

}  // namespace

class Stream {
 public:
  Stream(const IoFns& base, int32_t handle) : base_(base), handle_(handle) {}
  ~Stream() { Stop(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int32_t Write(const void* buffer, int32_t count) {
    if (failure_ != 0) return failure_;
    if (count <= 0) {
      return Through([&] { return base_.write(handle_, buffer, count); },
                     count == 0 ? Call::Cut : Call::Other);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    if (pos_ < kHeadBytes) {
      const int64_t n = std::min(left, kHeadBytes - pos_);
      std::memcpy(head_ + pos_, bytes, size_t(n));
      headLo_ = std::min(headLo_, pos_);
      headHi_ = std::max(headHi_, pos_ + n);
      Advance(n);
      bytes += n;
      left -= n;
    }
    while (left > 0) {
      // Bytes for the place just before what waits (a page's header,
      // rewritten when the page's data filled the buffer on the way) go at
      // once, and what waits stays.
      if (tailBytes_ > 0 && pos_ < tailAt_) {
        const int64_t n = std::min(left, tailAt_ - pos_);
        if (const int32_t code = PutNow(pos_, bytes, n); code != 0) return Failed(code);
        Advance(n);
        bytes += n;
        left -= n;
        continue;
      }
      // Bytes that do not join what waits go after it.
      if (tailBytes_ > 0 && pos_ > tailAt_ + tailBytes_) {
        if (const int32_t code = FlushTail(); code != 0) return code;
      }
      if (tailBytes_ == 0) {
        tailAt_ = pos_;
        // Large pieces go as they are.
        if (left >= kTailBytes) {
          if (const int32_t code = PutNow(pos_, bytes, left); code != 0) return Failed(code);
          Advance(left);
          return 0;
        }
        if (!tail_) tail_.reset(new uint8_t[size_t(kTailBytes)]);
      }
      const int64_t at = pos_ - tailAt_;
      const int64_t n = std::min(left, kTailBytes - at);
      std::memcpy(tail_.get() + at, bytes, size_t(n));
      tailBytes_ = std::max(tailBytes_, at + n);
      Advance(n);
      bytes += n;
      left -= n;
      if (tailBytes_ == kTailBytes) {
        if (const int32_t code = HandOff(); code != 0) return code;
      }
    }
    return 0;
  }

  int32_t Read(void* buffer, int32_t count) {
    return Through([&] { return base_.read(handle_, buffer, count); }, Call::Read);
  }

  int32_t Seek(int32_t offset, int32_t origin) {
    const int64_t target = origin == kOriginBegin     ? int64_t(offset)
                           : origin == kOriginCurrent ? pos_ + offset
                           : origin == kOriginEnd     ? size_ + offset
                                                      : -1;
    if (target >= 0 && target <= INT32_MAX) {
      pos_ = target;
      return int32_t(target);
    }
    // What the file itself says to a seek it refuses.
    return Through([&] { return base_.seek(handle_, offset, origin); }, Call::Seek);
  }

  int32_t Flush() {
    if (failure_ != 0) return failure_;
    if (const int32_t code = FlushTail(); code != 0) return code;
    if (headHi_ > headLo_) {
      if (const int32_t code = PutNow(headLo_, head_ + headLo_, headHi_ - headLo_); code != 0) {
        return Failed(code);
      }
      headLo_ = kHeadBytes;
      headHi_ = 0;
    }
    return 0;
  }

  int32_t Close() {
    if (failure_ == 0) closeFailure_ = Flush();
    Stop();
    // Only the outcome is asked for after the close.
    tail_.reset();
    spare_.reset();
    return base_.close(handle_);
  }

  int32_t closeFailure() const { return closeFailure_; }

 private:
  void Advance(int64_t n) {
    pos_ += n;
    size_ = std::max(size_, pos_);
  }

  int32_t Failed(int32_t code) {
    failure_ = code;
    filePos_ = -1;
    return code;
  }

  int32_t FlushTail() {
    if (const int32_t code = Wait(); code != 0) return code;
    if (tailBytes_ == 0) return 0;
    const int32_t code = PutNow(tailAt_, tail_.get(), tailBytes_);
    tailBytes_ = 0;
    return code != 0 ? Failed(code) : 0;
  }

  // The full buffer goes to the writer, but for its last bytes, which
  // begin the next one.
  int32_t HandOff() {
    if (const int32_t code = Wait(); code != 0) return code;
    if (!spare_) spare_.reset(new uint8_t[size_t(kTailBytes)]);
    const int64_t sent = tailBytes_ - kKeptBytes;
    std::memcpy(spare_.get(), tail_.get() + sent, size_t(kKeptBytes));
    std::swap(tail_, spare_);
    std::unique_lock<std::mutex> hold(mutex_);
    if (!writer_.joinable()) {
      try {
        writer_ = std::thread([this] { RunWriter(); });
      } catch (const std::system_error&) {
        // Without a thread of its own the stream writes as it goes.
        hold.unlock();
        const int32_t code = Put(spare_.get(), tailAt_, sent);
        if (code != 0) return Failed(code);
        tailAt_ += sent;
        tailBytes_ = kKeptBytes;
        return 0;
      }
    }
    job_ = {spare_.get(), tailAt_, sent};
    pending_ = true;
    hold.unlock();
    wake_.notify_all();
    tailAt_ += sent;
    tailBytes_ = kKeptBytes;
    return 0;
  }

  void RunWriter() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return pending_ || stop_; });
      if (!pending_) return;
      const Job job = job_;
      hold.unlock();
      const int32_t code = Put(job.bytes, job.at, job.count);
      hold.lock();
      if (code != 0 && written_ == 0) written_ = code;
      pending_ = false;
      wake_.notify_all();
    }
  }

  // Waits for the writer; 0 or the code of its failed write.
  int32_t Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [&] { return !pending_; });
    return written_ != 0 ? Failed(written_) : 0;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
  }

  // Bytes written at a place of the file now, after what the writer has.
  int32_t PutNow(int64_t at, const uint8_t* bytes, int64_t count) {
    if (const int32_t code = Wait(); code != 0) return code;
    return Put(bytes, at, count);
  }

  // Bytes written at a place of the file, through the table below.
  int32_t Put(const uint8_t* bytes, int64_t at, int64_t count) {
    if (filePos_ != at) {
      if (at > INT32_MAX) return TAV_E_SEEK_FAILED;
      const int32_t placed = base_.seek(handle_, int32_t(at), kOriginBegin);
      if (placed < 0) return placed;
      filePos_ = at;
    }
    while (count > 0) {
      const int32_t n = int32_t(std::min<int64_t>(count, kWriteBytes));
      if (const int32_t code = base_.write(handle_, bytes, n); code != 0) return code;
      filePos_ += n;
      bytes += n;
      count -= n;
    }
    return 0;
  }

  enum class Call { Read, Seek, Cut, Other };

  // A call that the table below answers with the file as the driver wrote
  // it: all that waits is written first.
  template <typename F>
  int32_t Through(F&& call, Call kind) {
    if (const int32_t code = Flush(); code != 0) return code;
    if (filePos_ != pos_) {
      if (pos_ > INT32_MAX) return TAV_E_SEEK_FAILED;
      const int32_t placed = base_.seek(handle_, int32_t(pos_), kOriginBegin);
      if (placed < 0) return placed;
      filePos_ = pos_;
    }
    const int32_t result = call();
    filePos_ = -1;
    if (kind == Call::Read && result > 0) {
      pos_ += result;
    } else if (kind == Call::Seek && result >= 0) {
      pos_ = result;
    } else if (kind == Call::Cut && result == 0) {
      // The front held in memory ends where the file now does.
      size_ = pos_;
      if (pos_ < kHeadBytes) std::memset(head_ + pos_, 0, size_t(kHeadBytes - pos_));
    }
    return result;
  }

  const IoFns base_;
  const int32_t handle_;
  int64_t pos_ = 0;      // the stream's position
  int64_t size_ = 0;     // its size, with the bytes that wait
  int64_t filePos_ = 0;  // where the stream below stands, -1 unknown
  int32_t failure_ = 0;  // the code of a failed write of what waited
  int32_t closeFailure_ = 0;
  // The file's first bytes, as the driver wrote them (zeros past its end),
  // and the part of them that waits.
  uint8_t head_[kHeadBytes] = {};
  int64_t headLo_ = kHeadBytes, headHi_ = 0;
  // Bytes that wait for the place tailAt_ on.
  std::unique_ptr<uint8_t[]> tail_;
  int64_t tailAt_ = 0;
  int64_t tailBytes_ = 0;
  // The writer, and the buffer it has (spare_ while pending_).
  std::unique_ptr<uint8_t[]> spare_;
  struct Job {
    const uint8_t* bytes = nullptr;
    int64_t at = 0, count = 0;
  } job_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stop_ = false;
  int32_t written_ = 0;  // the code of the writer's failed write
  std::thread writer_;
};

namespace {

std::mutex g_mutex;
IoFns g_base;
IoFns g_table;
std::unordered_map<int32_t, std::shared_ptr<Stream>> g_streams;
thread_local std::shared_ptr<Stream> t_made;

std::shared_ptr<Stream> Find(int32_t handle) {
  std::lock_guard<std::mutex> hold(g_mutex);
  const auto it = g_streams.find(handle);
  return it == g_streams.end() ? nullptr : it->second;
}

int32_t TAV_CALL BehindCreate(const void* name, int32_t kind, int32_t signature, TavBase base,
                              uint32_t flags) {
  t_made.reset();
  const int32_t handle = g_base.create(name, kind, signature, base, flags);
  if (handle <= 0) return handle;
  // A made stream is empty, at its start.
  auto stream = std::make_shared<Stream>(g_base, handle);
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_streams[handle] = stream;
  }
  t_made = std::move(stream);
  return handle;
}

int32_t TAV_CALL BehindClose(int32_t handle) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    const auto it = g_streams.find(handle);
    if (it == g_streams.end()) return g_base.close(handle);
    stream = std::move(it->second);
    g_streams.erase(it);
  }
  return stream->Close();
}

int32_t TAV_CALL BehindWrite(int32_t handle, const void* buffer, int32_t count) {
  const std::shared_ptr<Stream> stream = Find(handle);
  return stream ? stream->Write(buffer, count) : g_base.write(handle, buffer, count);
}

int32_t TAV_CALL BehindRead(int32_t handle, void* buffer, int32_t count) {
  const std::shared_ptr<Stream> stream = Find(handle);
  return stream ? stream->Read(buffer, count) : g_base.read(handle, buffer, count);
}

int32_t TAV_CALL BehindSeek(int32_t handle, int32_t offset, int32_t origin) {
  const std::shared_ptr<Stream> stream = Find(handle);
  return stream ? stream->Seek(offset, origin) : g_base.seek(handle, offset, origin);
}

}  // namespace

void KeepWritesBehind(const link::Driver& driver, PcxDoc* doc) {
  static std::once_flag once;
  IoFns current{};
  driver.GetIOFnsW(doc, &current);
  std::call_once(once, [&] {
    g_base = current;
    g_table = g_base;
    g_table.create = BehindCreate;
    g_table.close = BehindClose;
    g_table.write = BehindWrite;
    g_table.read = BehindRead;
    g_table.seek = BehindSeek;
  });
  t_made.reset();
  // Documents are given the same table each time (see new_file.h); one
  // with another keeps it, and its writes go as they come.
  if (current.version != g_base.version || current.create != g_base.create ||
      current.close != g_base.close || current.write != g_base.write ||
      current.read != g_base.read || current.seek != g_base.seek) {
    return;
  }
  driver.SetIOFns(doc, &g_table);
}

std::shared_ptr<Stream> TakeStream() { return std::move(t_made); }

int32_t Flush(Stream& stream) { return stream.Flush(); }

int32_t Failure(const Stream& stream) { return stream.closeFailure(); }

}  // namespace tavpcx::doc::behind
