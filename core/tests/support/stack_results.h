#pragma once
// Stack results in the tests: the value into `out` with the test's verdict,
// so that a failed operation shows the status it answered.

#include <utility>

#include <gtest/gtest.h>

#include "sip/stack/stack.h"

namespace sipstack {

template <class T>
::testing::AssertionResult got(StackResult<T> result, T* out) {
    if (!result) return ::testing::AssertionFailure() << "the stack answered status " << result.error().status;
    *out = std::move(*result);
    return ::testing::AssertionSuccess();
}

}  // namespace sipstack
