// The record an effect registers with the pregain synchronizer.
#pragma once

#include <memory>

#include "zylpreg/PregainSynchronizer.h"

namespace movra {

// {effect, I/O handle 0}: the one place that makes the record's control
// block, whose standard type information must stay inside the library.
std::shared_ptr<android::EffectItfCtx> newItfCtx(EffectVek* effect);

}  // namespace movra
