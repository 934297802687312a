#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plotwise {

/// An allocator whose resize() leaves new elements uninitialised: a buffer
/// that is about to be filled by a read or a page need not be zeroed first.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// Bytes read or about to be written, in storage that is not zeroed.
using ByteBuffer = std::vector<char, UninitialisedAllocator<char>>;

} // namespace plotwise
