#pragma once
// What reading a payload may take of memory beyond its own text, asked piece by piece: the
// reader's working memory is counted against a budget the caller holds.
#include <cstddef>
#include <new>

#include <boost/json/memory_resource.hpp>

namespace jobhook {

class MemoryAllowance {
public:
    // False when `bytes` more would pass what is allowed; nothing is taken then.
    virtual bool take(std::size_t bytes) = 0;
    virtual void give_back(std::size_t bytes) = 0;

protected:
    ~MemoryAllowance() = default;
};

// Reading stopped because it would have taken more memory than its allowance.
struct PayloadOverBudget {};

// Heap memory counted against an allowance (none: not counted); throws PayloadOverBudget when
// the allowance runs out.
class CountedMemory final : public boost::json::memory_resource {
public:
    explicit CountedMemory(MemoryAllowance* allowance) : allowance_(allowance) {}

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (allowance_ && !allowance_->take(bytes)) throw PayloadOverBudget{};
        try {
            return ::operator new(bytes, std::align_val_t(alignment));
        } catch (...) {
            if (allowance_) allowance_->give_back(bytes);
            throw;
        }
    }
    // Unsized: Boost.JSON's arena gives its blocks back with the size of their room alone, short
    // of its own block header, so `bytes` may be less than was asked for (and than is counted, until
    // the whole allowance goes).
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
        ::operator delete(pointer, std::align_val_t(alignment));
        if (allowance_) allowance_->give_back(bytes);
    }
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

    MemoryAllowance* allowance_;
};

}  // namespace jobhook
