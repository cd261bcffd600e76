// A process node that owns the next node of the chain and passes init, the
// parameter operations, reset and the dump straight to it.
#pragma once

#include <memory>

#include "process_node.h"

namespace movra {

class ZylWrappingProcess : public IZylProcess {
 public:
  // Takes ownership of inner; tag is the node's log tag.
  ZylWrappingProcess(IZylProcess* inner, const char* tag) : mInner(inner), mTag(tag) {}

  int init() override;
  int getParam(int id, int* values, int* count) override;
  int setParam(int id, const int* values, int count) override;
  int reset(int virtualBassType) override;
  int dumpParams(const char* path) override;

 protected:
  std::unique_ptr<IZylProcess> mInner;
  const char* mTag;
};

}  // namespace movra
