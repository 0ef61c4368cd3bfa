// The engine interface in one include: records and errors, the text and
// merge sessions, the free functions of the text side, progress and
// cancellation, the folder comparison and its plans, the table and hex
// sessions, the image functions, HTML reports and the socket server.
#pragma once

#include "engine-interface/api/bytes.h"
#include "engine-interface/api/error.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/folder_sync.h"
#include "engine-interface/api/functions.h"
#include "engine-interface/api/hex_session.h"
#include "engine-interface/api/html_report.h"
#include "engine-interface/api/image.h"
#include "engine-interface/api/ipc_server.h"
#include "engine-interface/api/merge_session.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"
#include "engine-interface/api/table_session.h"
#include "engine-interface/api/text_session.h"
