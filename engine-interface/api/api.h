// The engine interface in one include: records and errors, the text and
// merge sessions, the free functions of the text side, and progress and
// cancellation.
#pragma once

#include "engine-interface/api/bytes.h"
#include "engine-interface/api/error.h"
#include "engine-interface/api/functions.h"
#include "engine-interface/api/merge_session.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"
#include "engine-interface/api/text_session.h"
