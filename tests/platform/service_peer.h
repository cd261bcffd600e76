// A shared library of its own (built with hidden symbols, as libswvek.so is)
// that looks up the process's parameter service and pregain synchronizer.
#pragma once

__attribute__((visibility("default"))) void* peerFindParamService();
__attribute__((visibility("default"))) void* peerPregainSynchronizer();
