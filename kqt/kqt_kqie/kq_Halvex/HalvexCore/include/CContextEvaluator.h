// Turns config.xml of the working folder into the context map.
#ifndef HALVEX_CCONTEXTEVALUATOR_H
#define HALVEX_CCONTEXTEVALUATOR_H

#include <cstdint>
#include <map>

#include "CSoftwareComponentInfo.h"

using ContextMap = std::map<uint32_t, CContextList>;

class CContextEvaluator {
 public:
  CContextEvaluator();
  virtual ~CContextEvaluator();

  CContextEvaluator(const CContextEvaluator&) = delete;
  CContextEvaluator& operator=(const CContextEvaluator&) = delete;

  // Reads config.xml; true when it names at least one context.
  bool InitContextPrioritySet();
  // The map read by the last successful InitContextPrioritySet; empty before.
  ContextMap contextMap() const;

 private:
  CSoftwareComponentInfo* m_psoftwareComponentInfo = nullptr;
};

#endif
