// What ThreadSanitizer leaves out in the client layer's test programs.
//
// The system's oneTBB and Qt are not built with ThreadSanitizer: the
// hand-overs inside them (TBB's task stealing, Qt's thread pool queue and
// posted events, guarded by Qt's own futex locks) are invisible to it, and
// their internal copies look raced. The libraries' own calls to intercepted
// functions (memory copies, allocations) are left out, and races whose
// innermost frame is TBB's; our code, also when Qt or TBB calls it, is still
// checked. The client layer hands its own data over through std::mutex so
// that those hand-overs are seen.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libtbb.so.12\n"
         "race_top:tbb::detail::\n"
         "race_top:start_for\n"
         "race_top:finalize\n"
         "race_top:check_being_stolen\n"
         "race_top:offer_work\n";
}
#endif
