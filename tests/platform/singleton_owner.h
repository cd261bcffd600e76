// The singleton type of the Singleton tests: the test program owns it (its
// instance is defined in singleton_test.cpp); the peer library only uses it.
#ifndef TESTS_PLATFORM_SINGLETON_OWNER_H
#define TESTS_PLATFORM_SINGLETON_OWNER_H

#include <atomic>

#include "utils/Singleton.h"

struct __attribute__((visibility("default"))) CountedSingleton
    : android::Singleton<CountedSingleton> {
  CountedSingleton();
  static std::atomic<int> constructions;
};

// Defined by the peer shared library: its view of the instance.
__attribute__((visibility("default"))) CountedSingleton* peerLibraryInstance();

#endif
