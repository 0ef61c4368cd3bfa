// The frame of every interface call: an unexpected fault inside the call
// ends that call with InternalFailure and nothing more. Locks are held only
// through RAII guards, so unwinding releases them; mutations build their new
// state before swapping it in, so a fault leaves the previous state whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::api::internal {

// Runs `body` and turns any exception that escapes it into InternalFailure
// naming `operation`. Declared errors are values and pass through untouched.
template <class F>
decltype(auto) guarded(const char* operation, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const InternalFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw InternalFailure(operation, e.what());
  } catch (...) {
    throw InternalFailure(operation, std::string());
  }
}

// An enumeration argument outside its cases cannot be read: the call ends
// before it does anything.
template <class E>
void require_case(const char* operation, const char* argument, const char* type, E value) {
  if (is_case(value)) return;
  throw InternalFailure(operation, fmt::format("argument {}: {} is not a case of {}", argument,
                                               static_cast<unsigned>(value), type));
}

// Whole microseconds since `start`, rounded down: the `...Micros` fields.
inline std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace tarvel::api::internal
