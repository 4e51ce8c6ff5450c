// SPDX-License-Identifier: GPL-3.0-or-later
// Memory that runs out on demand: a test program linking tvm_failing_new
// gets an operator new that throws std::bad_alloc once armed, in its own
// code and in every library it loads.
#ifndef TVMTEST_FAILING_NEW_H
#define TVMTEST_FAILING_NEW_H

namespace tvmtest {

// While alive, the first `succeed` allocations go through and every later
// one fails; the count of failed ones is kept.
class AllocationsFail {
public:
    explicit AllocationsFail(long succeed);
    ~AllocationsFail();
    AllocationsFail(const AllocationsFail &) = delete;
    AllocationsFail &operator=(const AllocationsFail &) = delete;
    // Allocations refused so far (0: the code under test never reached
    // the allocation the count armed).
    static long Refused();
};

}  // namespace tvmtest

#endif
