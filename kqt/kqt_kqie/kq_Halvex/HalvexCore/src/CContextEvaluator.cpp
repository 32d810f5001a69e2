/*
 * Owns the reader of config.xml and hands out a copy of the context map which that reader holds.
 * InitContextPrioritySet has to run before contextMap, which returns an empty map as long as there
 * is no reader.
 */
#include "CContextEvaluator.h"

#include <new>

#include "HalvexLog.h"

CContextEvaluator::CContextEvaluator() {
  HVX_LOG("CContextEvaluator::CContextEvaluator() - Begin");
  HVX_LOG("CContextEvaluator::CContextEvaluator() - End");
}

CContextEvaluator::~CContextEvaluator() {
  HVX_LOG("CContextEvaluator::CContextEvaluator() - Begin");
  delete m_psoftwareComponentInfo;
  m_psoftwareComponentInfo = nullptr;
  HVX_LOG("CContextEvaluator::CContextEvaluator() - End");
}

bool CContextEvaluator::InitContextPrioritySet() {
  HVX_LOG("CContextEvaluator::InitContextPrioritySet() - Begin");
  bool found = false;
  try {
    delete m_psoftwareComponentInfo;
    // Cleared before the allocation: if the constructor throws, the field would otherwise still
    // point to the deleted reader, and the destructor would delete it again.
    m_psoftwareComponentInfo = nullptr;
    m_psoftwareComponentInfo = new CSoftwareComponentInfo("config.xml");
    found = m_psoftwareComponentInfo->GetSupportedContextTypes();
  } catch (const std::bad_alloc& e) {
    if (e.what() != nullptr && *e.what() != '\0') {
      HVX_LOG(e.what());
    }
    HVX_LOG("Bad Allocation for m_psoftwareComponentInfo");
  } catch (...) {
    HVX_LOG("Unknown Exception");
  }
  HVX_LOG("CContextEvaluator::InitContextPrioritySet() - End");
  return found;
}

ContextMap CContextEvaluator::contextMap() const {
  return m_psoftwareComponentInfo != nullptr ? m_psoftwareComponentInfo->m_contextPriorityMap
                                             : ContextMap();
}
