// The audio thread must not allocate, free or lock, not even when the oversampling factor
// changes. This file replaces the process's allocation functions and pthread_mutex_lock with
// counting versions; the counts are kept per thread and only while a trap is armed, so the
// tests see exactly what processBlock does. Sanitizer builds bring their own allocator, so
// there the replacement is left out and the tests skip.
#include "PluginProcessor.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <limits>
#include <new>
#include <pthread.h>

// gcc names its sanitizers with macros, clang 14 only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KYREL_SANITIZED_BUILD 1
#endif
#endif

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(KYREL_SANITIZED_BUILD)
#define KYREL_COUNTS_ALLOCATIONS 0
#else
#define KYREL_COUNTS_ALLOCATIONS 1
#endif

namespace
{
struct Counts
{
    long allocations = 0, deallocations = 0, locks = 0;
};

thread_local bool armed = false;
thread_local Counts counts;

/** Counts what this thread allocates, frees and locks while alive. */
class AudioThreadTrap
{
public:
    AudioThreadTrap()
    {
        counts = {};
        armed = true;
    }
    ~AudioThreadTrap() { armed = false; }
    Counts result() const { return counts; }
};
} // namespace

#if KYREL_COUNTS_ALLOCATIONS
namespace
{
using MutexFunction = int (*) (pthread_mutex_t*);
std::atomic<MutexFunction> realMutexLock { nullptr }, realMutexTryLock { nullptr };

/** The C library's own function, looked up once (without a lock or a guard variable). */
MutexFunction realLock (const char* name, std::atomic<MutexFunction>& slot)
{
    auto f = slot.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_relaxed);
    }
    return f;
}
} // namespace

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        if (armed)
            ++counts.allocations;
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        if (armed)
            ++counts.allocations;
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        if (armed)
            ++counts.allocations;
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        if (armed)
            ++counts.allocations;
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        return memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        *result = memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    void free (void* p)
    {
        if (armed && p != nullptr)
            ++counts.deallocations;
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (armed)
            ++counts.locks;
        return realLock ("pthread_mutex_lock", realMutexLock) (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        if (armed)
            ++counts.locks;
        return realLock ("pthread_mutex_trylock", realMutexTryLock) (mutex);
    }
}

void* operator new (size_t size)
{
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    return operator new (size);
}

void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    return malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    return malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t alignment)
{
    if (void* p = memalign (static_cast<size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void operator delete (void* p) noexcept
{
    free (p);
}

void operator delete[] (void* p) noexcept
{
    free (p);
}

void operator delete (void* p, size_t) noexcept
{
    free (p);
}

void operator delete[] (void* p, size_t) noexcept
{
    free (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    free (p);
}

void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}

void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}
#endif

namespace
{
using kyrel_test::setParam;

/** 100 active dynamic bands of every shape and channel mode, at 8x. */
std::unique_ptr<KyrelAudioProcessor> busyProcessor()
{
    auto p = kyrel_test::makePreparedProcessor (48000.0, 512, 2);
    for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
    {
        const auto s = juce::String (n);
        setParam (*p, "active" + s, 1.0f);
        setParam (*p, "frequency" + s, 30.0f * std::pow (1.07f, static_cast<float> (n)));
        setParam (*p, "gain" + s, static_cast<float> (n % 13) - 6.0f);
        setParam (*p, "filterType" + s, static_cast<float> (n % 5));
        setParam (*p, "filterSlope" + s, static_cast<float> (n % 4));
        setParam (*p, "channelMode" + s, static_cast<float> (n % 5));
        setParam (*p, "dynamicEnabled" + s, 1.0f);
        setParam (*p, "threshold" + s, -40.0f);
        setParam (*p, "range" + s, static_cast<float> (n % 3) * 4.0f);
    }
    setParam (*p, "oversampling", 3.0f);
    p->prepareToPlay (48000.0, 512);
    return p;
}

Counts processUnderTrap (KyrelAudioProcessor& p, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    AudioThreadTrap trap;
    p.processBlock (block, midi);
    return trap.result();
}

void expectNothing (const Counts& c, const char* what)
{
    EXPECT_EQ (c.allocations, 0) << what;
    EXPECT_EQ (c.deallocations, 0) << what;
    EXPECT_EQ (c.locks, 0) << what;
}
} // namespace

// Sanity check of the trap itself: it sees an allocation, a free and a lock.
TEST (RealTimeSafety, TrapSeesAllocationsAndLocks)
{
    if (!KYREL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "sanitizer build";

    juce::CriticalSection section;
    Counts c;
    {
        AudioThreadTrap trap;
        auto* v = new std::vector<int> (100);
        delete v;
        const juce::ScopedLock sl (section);
        c = trap.result();
    }
    EXPECT_EQ (c.allocations, 2);
    EXPECT_EQ (c.deallocations, 2);
    EXPECT_GE (c.locks, 1);
}

// Steady state with 100 dynamic bands at 8x, including everything that can happen while
// playing short of a factor change: ramps, solo, mute, bypass, output gain, a long host block,
// a band added (its reset) and non-finite input (the recovery).
TEST (RealTimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    if (!KYREL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "sanitizer build";

    auto p = busyProcessor();
    auto signal = kyrel_test::sineBuffer (1000.0, 48000.0, 512, { 0.5f, 0.3f });
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
        p->processBlock (signal, midi);

    auto fresh = [] { return kyrel_test::sineBuffer (440.0, 48000.0, 512, { 0.5f, 0.3f }); };

    auto block = fresh();
    expectNothing (processUnderTrap (*p, block), "steady state");

    setParam (*p, "gain3", 12.0f);
    setParam (*p, "frequency10", 5000.0f);
    setParam (*p, "q20", 5.0f);
    block = fresh();
    expectNothing (processUnderTrap (*p, block), "ramps");

    p->setSolo (7, true);
    setParam (*p, "mute8", 1.0f);
    block = fresh();
    expectNothing (processUnderTrap (*p, block), "solo and mute");
    p->setSolo (7, false);

    setParam (*p, "output", -12.0f);
    setParam (*p, "bypass", 1.0f);
    block = fresh();
    expectNothing (processUnderTrap (*p, block), "bypass");
    setParam (*p, "bypass", 0.0f);

    p->removeBand (50);
    p->addBand (0.0f); // slot 50 again, with a reset request
    block = fresh();
    expectNothing (processUnderTrap (*p, block), "added band");

    auto longBlock = kyrel_test::sineBuffer (440.0, 48000.0, 1500, { 0.5f, 0.3f });
    expectNothing (processUnderTrap (*p, longBlock), "long host block");

    block = fresh();
    block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 20, std::numeric_limits<float>::infinity());
    expectNothing (processUnderTrap (*p, block), "non-finite input");
    block = fresh();
    expectNothing (processUnderTrap (*p, block), "recovery");
}

// The resamplers for every factor are built when preparing: changing the factor while playing
// only switches between them.
TEST (RealTimeSafety, OversamplingFactorChangesNeitherAllocateNorLock)
{
    if (!KYREL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "sanitizer build";

    auto p = busyProcessor();
    auto block = kyrel_test::sineBuffer (1000.0, 48000.0, 512, { 0.5f, 0.3f });
    expectNothing (processUnderTrap (*p, block), "8x");

    for (const float index : { 1.0f, 1.0f, 0.0f, 2.0f, 3.0f, 0.0f })
    {
        setParam (*p, "oversampling", index);
        expectNothing (processUnderTrap (*p, block), "change");
        EXPECT_EQ (p->oversampler.getFactor(), 1 << static_cast<int> (index));
        expectNothing (processUnderTrap (*p, block), "after the change");
    }
}

// The vector engine's common cases, stereo static and dynamic bells, shelves and passes, settled
// and while automating.
TEST (RealTimeSafety, VectorEngineNeitherAllocatesNorLocks)
{
    if (!KYREL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "sanitizer build";

    auto p = kyrel_test::makePreparedProcessor (48000.0, 512, 2);
    p->chain.setVectorEngineEnabled (true);
    for (int n = 0; n < 16; ++n)
    {
        const auto s = juce::String (n);
        setParam (*p, "active" + s, 1.0f);
        setParam (*p, "frequency" + s, 60.0f * std::pow (1.4f, static_cast<float> (n)));
        setParam (*p, "gain" + s, n % 2 == 0 ? 4.0f : -4.0f);
        setParam (*p, "filterType" + s, static_cast<float> (n % 5));
        setParam (*p, "filterSlope" + s, n % 3 == 0 ? 3.0f : 1.0f);
        setParam (*p, "dynamicEnabled" + s, n % 4 == 0 ? 0.0f : 1.0f);
        setParam (*p, "threshold" + s, -40.0f);
    }

    auto block = kyrel_test::sineBuffer (1000.0, 48000.0, 512, { 0.5f, 0.3f });
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
        p->processBlock (block, midi);
    expectNothing (processUnderTrap (*p, block), "settled");

    setParam (*p, "gain3", 12.0f);
    expectNothing (processUnderTrap (*p, block), "automation");

    block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    expectNothing (processUnderTrap (*p, block), "non-finite input");
}

// Hosts may ask for the tail on the audio thread.
TEST (RealTimeSafety, TailLengthNeitherAllocatesNorLocks)
{
    if (!KYREL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "sanitizer build";

    auto p = busyProcessor();
    double tail = 0.0;
    Counts c;
    {
        AudioThreadTrap trap;
        tail = p->getTailLengthSeconds();
        c = trap.result();
    }
    EXPECT_GT (tail, 0.0);
    expectNothing (c, "getTailLengthSeconds");
}
