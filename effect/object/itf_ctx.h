// The record an effect registers with the pregain synchronizer.
#pragma once

#include <memory>

#include "zylpreg/PregainSynchronizer.h"

namespace movra {

// A new record {effect, I/O handle 0}.
std::shared_ptr<android::EffectItfCtx> newItfCtx(EffectVek* effect);

}  // namespace movra
