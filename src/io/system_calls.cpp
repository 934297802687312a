#include "io/system_calls.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace plotwise {
namespace {

int OpenFile(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int ExchangeNames(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

int StatFile(const char* path, struct stat* info)
{
    return ::stat(path, info);
}

const SystemCalls kRealCalls{OpenFile, ::read, ::write, ::close, ::rename, ExchangeNames, ::unlink, StatFile};
const SystemCalls* current_calls = &kRealCalls;

} // namespace

const SystemCalls& RealSystemCalls()
{
    return kRealCalls;
}

const SystemCalls& Sys()
{
    return *current_calls;
}

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls) : previous_(current_calls)
{
    current_calls = &calls;
}

ScopedSystemCalls::~ScopedSystemCalls()
{
    current_calls = previous_;
}

} // namespace plotwise
