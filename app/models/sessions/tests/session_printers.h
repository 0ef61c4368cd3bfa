// Teaches GoogleTest to print the stored-form types as their JSON.
#pragma once

#include <ostream>

#include "app/models/json/json_value.h"
#include "app/models/sessions/session_collection.h"
#include "app/models/sessions/session_descriptor.h"

namespace tarvel::models {

inline void PrintTo(const JSONValue& value, std::ostream* os) { *os << writeJSON(value); }
inline void PrintTo(const SessionDescriptor& session, std::ostream* os) {
  *os << writeJSON(session.knownJSON());
}
inline void PrintTo(const SessionCollection& collection, std::ostream* os) {
  *os << writeJSON(collection.toJSON());
}

}  // namespace tarvel::models
