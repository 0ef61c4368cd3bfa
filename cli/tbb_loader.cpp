// trv starts without the thread pool's library. These definitions stand in
// for the pool's entry points that the engine's parallel passes call, and
// load libtbb.so.12 the first time one of them runs: that is when a
// comparison is large enough to share its work, and only then. A small
// report (most runs of trv) never loads it, nor the C++ runtime library it
// brings along.
//
// Each entry is looked up by its symbol name in the loaded library itself,
// never through the process's global scope, so a call always reaches the
// library's own function.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/detail/_assert.h>
#include <oneapi/tbb/detail/_exception.h>
#include <oneapi/tbb/detail/_small_object_pool.h>
#include <oneapi/tbb/detail/_task.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/profiling.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/tbb_allocator.h>

namespace {

constexpr const char* kLibrary = "libtbb.so.12";

[[noreturn]] void fail(const char* what) {
  // No report can go on without its pool; say why in trv's words.
  const char* detail = dlerror();
  const char* parts[] = {"trv: cannot load ", kLibrary, ": ", what, detail ? " (" : "",
                         detail ? detail : "", detail ? ")" : "", "\n"};
  for (const char* part : parts) (void)!::write(2, part, std::strlen(part));
  std::_Exit(2);
}

void* library() {
  static void* const handle = [] {
    void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) fail("not found");
    return h;
  }();
  return handle;
}

void* entry(const char* symbol) {
  void* found = ::dlsym(library(), symbol);
  if (found == nullptr) fail(symbol);
  return found;
}

}  // namespace

// One forwarding definition per entry point: the return type, the name, the
// symbol in the library, the parameter list and the arguments passed on.
#define TRV_TBB_ENTRY(ret, name, symbol, params, args)                            \
  ret name params {                                                               \
    using Fn = ret(*) params;                                                     \
    static const Fn real = reinterpret_cast<Fn>(entry(symbol));                   \
    return real args;                                                             \
  }

namespace tbb::detail::r1 {

using d1::delegate_base;
using d1::execution_data;
using d1::small_object_pool;
using d1::task;
using d1::task_arena_base;
using d1::task_group_context;
using d1::wait_context;

TRV_TBB_ENTRY(void*, allocate, "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm",
              (small_object_pool * &pool, std::size_t size), (pool, size))
TRV_TBB_ENTRY(void*, allocate,
              "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE",
              (small_object_pool * &pool, std::size_t size, const execution_data& ed),
              (pool, size, ed))
TRV_TBB_ENTRY(void, deallocate,
              "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE",
              (small_object_pool & pool, void* p, std::size_t size, const execution_data& ed),
              (pool, p, size, ed))
TRV_TBB_ENTRY(void, initialize, "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE",
              (task_group_context & ctx), (ctx))
TRV_TBB_ENTRY(void, destroy, "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE",
              (task_group_context & ctx), (ctx))
TRV_TBB_ENTRY(void, reset, "_ZN3tbb6detail2r15resetERNS0_2d118task_group_contextE",
              (task_group_context & ctx), (ctx))
TRV_TBB_ENTRY(bool, cancel_group_execution,
              "_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE",
              (task_group_context & ctx), (ctx))
TRV_TBB_ENTRY(bool, is_group_execution_cancelled,
              "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE",
              (task_group_context & ctx), (ctx))
TRV_TBB_ENTRY(unsigned short, execution_slot,
              "_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE",
              (const execution_data* ed), (ed))
TRV_TBB_ENTRY(void, notify_waiters, "_ZN3tbb6detail2r114notify_waitersEm",
              (std::uintptr_t wait_ctx_addr), (wait_ctx_addr))
TRV_TBB_ENTRY(int, max_concurrency, "_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE",
              (const task_arena_base* ta), (ta))
TRV_TBB_ENTRY(void, execute_and_wait,
              "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_"
              "contextERNS2_12wait_contextES6_",
              (task & t, task_group_context& t_ctx, wait_context& wait_ctx,
               task_group_context& w_ctx),
              (t, t_ctx, wait_ctx, w_ctx))
TRV_TBB_ENTRY(void, wait, "_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE",
              (wait_context & wait_ctx, task_group_context& ctx), (wait_ctx, ctx))
TRV_TBB_ENTRY(void, spawn, "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE",
              (task & t, task_group_context& ctx), (t, ctx))
TRV_TBB_ENTRY(void, isolate_within_arena,
              "_ZN3tbb6detail2r120isolate_within_arenaERNS0_2d113delegate_baseEl",
              (delegate_base & d, std::intptr_t isolation), (d, isolation))
TRV_TBB_ENTRY(void*, allocate_memory, "_ZN3tbb6detail2r115allocate_memoryEm", (std::size_t size),
              (size))
TRV_TBB_ENTRY(void, deallocate_memory, "_ZN3tbb6detail2r117deallocate_memoryEPv", (void* p), (p))
TRV_TBB_ENTRY(void*, cache_aligned_allocate, "_ZN3tbb6detail2r122cache_aligned_allocateEm",
              (std::size_t size), (size))
TRV_TBB_ENTRY(void, cache_aligned_deallocate, "_ZN3tbb6detail2r124cache_aligned_deallocateEPv",
              (void* p), (p))

// Called by the pool's headers in builds without NDEBUG.
TRV_TBB_ENTRY(void, assertion_failure, "_ZN3tbb6detail2r117assertion_failureEPKciS3_S3_",
              (const char* location, int line, const char* expression, const char* comment),
              (location, line, expression, comment))
TRV_TBB_ENTRY(void, call_itt_notify, "_ZN3tbb6detail2r115call_itt_notifyEiPv", (int t, void* ptr),
              (t, ptr))

void throw_exception(d0::exception_id id) {
  using Fn = void (*)(d0::exception_id);
  static const Fn real =
      reinterpret_cast<Fn>(entry("_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE"));
  real(id);
  std::abort();  // the library's function never returns
}

}  // namespace tbb::detail::r1
