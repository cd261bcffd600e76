/*
 * Returns the service and the synchronizer as untyped addresses, which a caller can compare with
 * its own.
 */
#include "service_peer.h"

#include "vendor/movra/hardware/fyd/2.0/IFyd.h"
#include "zylpreg/PregainSynchronizer.h"

void* peerFindParamService() {
  return vendor::movra::hardware::fyd::V2_0::IFyd::tryGetService("default", false).get();
}

void* peerPregainSynchronizer() { return &android::PregainSynchronizer::getInstance(); }
