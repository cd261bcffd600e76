#include "itf_ctx.h"

// The control block's standard bases carry default visibility, so their type
// information (and, in some builds, the base's vtable) would be exported from
// the library. A weak hidden mark in one unit keeps each inside it, since the
// linker takes the strictest visibility it sees; weak, so that a symbol the
// compiler did not emit needs no definition.
#define SWVEK_HIDE(symbol) ".weak " symbol "\n.hidden " symbol "\n"
__asm__(SWVEK_HIDE("_ZTVSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE")
        SWVEK_HIDE("_ZTISt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE")
        SWVEK_HIDE("_ZTSSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE")
        SWVEK_HIDE("_ZTISt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE")
        SWVEK_HIDE("_ZTSSt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE"));
#undef SWVEK_HIDE

namespace movra {

std::shared_ptr<android::EffectItfCtx> newItfCtx(EffectVek* effect) {
  // Not make_shared: its tag would be exported as well.
  return std::shared_ptr<android::EffectItfCtx>(new android::EffectItfCtx{effect, 0});
}

}  // namespace movra
