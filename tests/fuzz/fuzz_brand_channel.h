// The controller's answers of a fuzz input (fuzz_answers.h) through the brand requests' IPMI seam;
// its pauses take no time.
#pragma once

#include "IPMIBrandDetails.h"
#include "fuzz_answers.h"

namespace kqt_fuzz {

class BrandChannel : public IBrandIpmiChannel {
 public:
  int Request(_GTWIPMICommandData& record) override { return AnswerStatus(record); }
  void Sleep(unsigned) override {}
};

}  // namespace kqt_fuzz
