#pragma once
// The stack of values a decoder builds a tree on: values are pushed as they are read and moved
// out into their container when it closes. A vector would run the destructor of every value
// moved out; this stack drops them as they are, since a moved-from Value is Null and owns
// nothing, which saves a pass over most of the document's values.
//
// Thread contract: one thread at a time. Lifetime: the values still on it are destroyed with it
// or by clear().

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include <platform_runtime/Value.h>

class DecodedValueStack {
public:
    DecodedValueStack() = default;
    DecodedValueStack(const DecodedValueStack&) = delete;
    DecodedValueStack& operator=(const DecodedValueStack&) = delete;
    ~DecodedValueStack() {
        clear();
        std::allocator<Value>().deallocate(values_, capacity_);
    }

    template <class... Args>
    Value& emplace_back(Args&&... args) {
        if (size_ == capacity_) grow();
        Value* v = new (values_ + size_) Value(std::forward<Args>(args)...);
        ++size_;
        return *v;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Value* data() noexcept { return values_; }
    Value& operator[](std::size_t i) noexcept { return values_[i]; }
    const Value& operator[](std::size_t i) const noexcept { return values_[i]; }
    Value& front() noexcept { return values_[0]; }

    // Ends the values from `first` on without destroying them: each of them must have been
    // moved from.
    void dropMovedFrom(std::size_t first) noexcept { size_ = first; }
    // Destroys the values from `first` on.
    void truncate(std::size_t first) noexcept {
        while (size_ > first) values_[--size_].~Value();
    }
    void clear() noexcept { truncate(0); }

private:
    void grow() {
        const std::size_t capacity = capacity_ ? 2 * capacity_ : kInitialCapacity;
        Value* values = std::allocator<Value>().allocate(capacity);
        for (std::size_t i = 0; i < size_; ++i) {
            new (values + i) Value(std::move(values_[i]));
            values_[i].~Value();
        }
        std::allocator<Value>().deallocate(values_, capacity_);
        values_ = values;
        capacity_ = capacity;
    }

    // Room for a small document's values at once; a larger one doubles it as it goes, and the
    // room is kept for the next document decoded with the same stack.
    static constexpr std::size_t kInitialCapacity = 256;
    Value* values_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
