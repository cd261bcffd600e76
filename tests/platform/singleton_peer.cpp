// A shared library of its own that obtains the singleton the test program owns.
#include "singleton_owner.h"

CountedSingleton* peerLibraryInstance() { return &CountedSingleton::getInstance(); }
