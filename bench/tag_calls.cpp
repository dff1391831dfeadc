// The tag library's hot calls, timed: what a check on every handle costs.
// Run by hand (build/<preset>/bin/tavtiffn_bench [calls]); nothing here is a
// test. One thread, then four at once on tags of their own.
#include <tav/tavtiffn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Result {
  double getValues = 0, getLong = 0, find = 0, make = 0;  // nanoseconds a call
};

// A page's worth of tags in a list, as the driver keeps them.
Result Run(long calls) {
  TagList list = nullptr;
  TagListNew(&list);
  for (int32_t id = 256; id < 256 + 24; ++id) {
    Tag t = TagCreate(id, TAV_FT_LONG, 0);
    TagSetLong(t, id);
    TagListAdd(list, t);
  }
  Tag tag = TagListFind(list, 256 + 12);
  volatile int64_t sink = 0;
  using Clock = std::chrono::steady_clock;
  const auto time = [&](auto&& call) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) call(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(calls);
  };
  Result r;
  r.getValues = time([&](long) {
    uint32_t v = 0;
    TagGetValues(tag, 0, TAV_FT_LONG, 1, &v);
    sink = sink + v;
  });
  r.getLong = time([&](long) {
    int32_t v = 0;
    TagGetLong(tag, &v);
    sink = sink + v;
  });
  r.find =
      time([&](long i) { sink = sink + (TagListFind(list, 256 + int32_t(i % 24)) != nullptr); });
  r.make = time([&](long i) {
    Tag t = TagCreate(int32_t(i), TAV_FT_LONG, 0);
    TagFree(t);
  });
  TagListFree(list);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 20000000;
  Run(calls / 10);  // warm up
  const Result one = Run(calls);
  std::printf(
      "1 thread:  TagGetValues %.2f ns, TagGetLong %.2f ns, TagListFind %.2f ns, "
      "TagCreate+TagFree %.2f ns\n",
      one.getValues, one.getLong, one.find, one.make);
  std::vector<Result> results(4);
  std::vector<std::thread> threads;
  for (Result& r : results) threads.emplace_back([&r, calls] { r = Run(calls); });
  for (std::thread& t : threads) t.join();
  Result sum;
  for (const Result& r : results) {
    sum.getValues += r.getValues / 4;
    sum.getLong += r.getLong / 4;
    sum.find += r.find / 4;
    sum.make += r.make / 4;
  }
  std::printf(
      "4 threads: TagGetValues %.2f ns, TagGetLong %.2f ns, TagListFind %.2f ns, "
      "TagCreate+TagFree %.2f ns\n",
      sum.getValues, sum.getLong, sum.find, sum.make);
  return 0;
}
