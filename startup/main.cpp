#include <pthread.h>

#include <cstdio>

#include "coexpr.h"
#include "startup.h"

namespace {

// In the large storage mode the evaluation stack may be far deeper than the
// process stack could follow through nested activations of the loop, so the
// interpreter runs on a thread whose stack is reserved at this size (pages
// are committed only as it grows).
constexpr size_t LARGE_NATIVE_STACK_BYTES = size_t(1) << 30;

struct Run {
  int argc;
  char** argv;
  int status;
};

void* run_with_own_stack(void* p) {
  Run* run = static_cast<Run*>(p);
  pthread_attr_t attr;
  void* bottom = nullptr;
  size_t bytes = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &bottom, &bytes) == 0) tarn::set_main_native_stack(bottom);
    pthread_attr_destroy(&attr);
  }
  run->status = tarn::tarn_main(run->argc, run->argv);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tarn::large_storage_requested()) return tarn::tarn_main(argc, argv);
  Run run = {argc, argv, 0};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, LARGE_NATIVE_STACK_BYTES) != 0 ||
      pthread_create(&thread, &attr, run_with_own_stack, &run) != 0) {
    std::fprintf(stderr, "tarn: cannot make the interpreter's stack\n");
    return 1;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return run.status;
}
