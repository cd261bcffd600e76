#include "itf_ctx.h"

namespace movra {

std::shared_ptr<android::EffectItfCtx> newItfCtx(EffectVek* effect) {
  return std::shared_ptr<android::EffectItfCtx>(new android::EffectItfCtx{effect, 0});
}

}  // namespace movra
