/*
 * Creates cancel tokens and forwards progress reports to the application's sink, with the current
 * name converted to its shown form on the way.
 */
#include "engine-interface/api/progress.h"

#include "engine-interface/api/internal/call.h"
#include "engine/shown_name.h"

namespace tarvel::api {

std::shared_ptr<CancelToken> CancelToken::create() {
  return internal::guarded("CancelToken.init",
                           [] { return std::shared_ptr<CancelToken>(new CancelToken()); });
}

void SinkAdapter::report(std::uint64_t done, std::uint64_t total, std::string_view current) {
  sink_->progress(done, total, tarvel_core::shown_name(current));
}

// `adapter_` is declared before `throttle_`, so the pointer handed to the throttle is already set;
// without a sink it is null.
ThrottledSink::ThrottledSink(std::shared_ptr<ProgressSink> sink, std::chrono::nanoseconds interval,
                             Throttle::Now now)
    : adapter_(sink ? std::make_unique<SinkAdapter>(std::move(sink)) : nullptr),
      throttle_(adapter_.get(), interval, now) {}

}  // namespace tarvel::api
