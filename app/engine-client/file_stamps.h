// Whether files changed on disk since their stamps were recorded, read in
// the background: the table and hex models' disk checks.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <utility>
#include <vector>

#include "app/engine-client/call_error.h"
#include "engine-interface/api/records.h"

namespace tarvel::client {

// True when any file's stamp now differs from the one recorded with it; the
// first error met reading a stamp (a deleted file, say) otherwise.
QCoro::Task<Outcome<bool>> stampsChanged(
    std::vector<std::pair<std::string, api::FileStamp>> recorded);
// stampsChanged for the two files of a comparison as recorded with its
// result; "/dev/null", a missing side, has no stamp to look at.
QCoro::Task<Outcome<bool>> pairChanged(std::string left, api::FileStamp leftStamp,
                                       std::string right, api::FileStamp rightStamp);

}  // namespace tarvel::client
