// The frame of every interface call: an unexpected fault inside the call
// ends that call with InternalFailure and nothing more. Locks are held only
// through RAII guards, so unwinding releases them; mutations build their new
// state before swapping it in, so a fault leaves the previous state whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"
#include "engine/memory.h"

namespace tarvel::api::internal {

template <class R>
inline constexpr bool kIsResult = false;
template <class T>
inline constexpr bool kIsResult<Result<T>> = true;

// What running out of memory makes of a call: the OutOfMemory error of a
// call that returns a Result; a call that returns none passes std::bad_alloc
// on, for its caller to say so in its words.
template <class R>
R out_of_memory() {
  if constexpr (kIsResult<std::remove_cvref_t<R>>) {
    const tarvel_core::EngineError ran_out = tarvel_core::memory::ran_out();
    return std::unexpected(EngineError{EngineError::OutOfMemory{ran_out.size, ran_out.limit}});
  } else {
    throw;
  }
}

// Runs `body` and turns any exception that escapes it into InternalFailure
// naming `operation`, and running out of memory as `out_of_memory` says.
// Declared errors are values and pass through untouched.
template <class F>
decltype(auto) guarded(const char* operation, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const InternalFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    return out_of_memory<decltype(std::forward<F>(body)())>();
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
