// How the fuzz targets allocate. Large blocks (the scanner's read buffer, a page's write block) are kept
// when freed and handed out again for the next input. AddressSanitizer maps
// and unmaps each such block afresh and marks all of its shadow, which cost
// more than the whole check of a small input; a kept block stays poisoned
// until it is handed out again, so a use after it was freed still fails, and
// it keeps the redzones of the allocation it came from.
#include <sanitizer/asan_interface.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kLargeBlock = 128 * 1024;

struct Block {
    void* address = nullptr;
    std::size_t size = 0;
};

// Blocks handed out and blocks kept, a few of each: the targets hold at most
// a handful of large blocks at once.
std::mutex blocks_mutex;
std::array<Block, 32> live_blocks;
std::array<Block, 8> kept_blocks;

void* Allocate(std::size_t size)
{
    if (size >= kLargeBlock) {
        const std::lock_guard lock(blocks_mutex);
        for (Block& kept : kept_blocks) {
            if (kept.address != nullptr && kept.size == size) {
                void* const address = kept.address;
                kept = {};
                for (Block& live : live_blocks)
                    if (live.address == nullptr) {
                        live = {address, size};
                        ASAN_UNPOISON_MEMORY_REGION(address, size);
                        return address;
                    }
                std::free(address);
                break;
            }
        }
    }
    void* const address = std::malloc(size == 0 ? 1 : size);
    if (address == nullptr)
        throw std::bad_alloc();
    if (size >= kLargeBlock) {
        const std::lock_guard lock(blocks_mutex);
        for (Block& live : live_blocks)
            if (live.address == nullptr) {
                live = {address, size};
                break;
            }
    }
    return address;
}

void Release(void* address) noexcept
{
    if (address == nullptr)
        return;
    {
        const std::lock_guard lock(blocks_mutex);
        for (Block& live : live_blocks) {
            if (live.address != address)
                continue;
            const Block block = live;
            live = {};
            for (Block& kept : kept_blocks)
                if (kept.address == nullptr) {
                    kept = block;
                    ASAN_POISON_MEMORY_REGION(block.address, block.size);
                    return;
                }
            break;
        }
    }
    std::free(address);
}

} // namespace

// AddressSanitizer fills the first 4 KiB of every allocation by default and
// keeps 30 frames of where each was made, which together cost more than a
// small input's whole check; uninitialised reads are not what it finds.
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=0:malloc_context_size=8";
}

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* address) noexcept
{
    Release(address);
}

void operator delete[](void* address) noexcept
{
    Release(address);
}

void operator delete(void* address, std::size_t) noexcept
{
    Release(address);
}

void operator delete[](void* address, std::size_t) noexcept
{
    Release(address);
}
