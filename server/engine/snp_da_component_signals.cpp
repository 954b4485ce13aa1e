// SnpDAComponent: the SimulationSignals table.
#include "server/engine/snp_da_component.h"

namespace t35 {

HResult SnpDAComponent::LoadSignalRow(const Variant& /*fields*/,
                                      std::optional<std::int32_t>* /*row_id*/,
                                      std::string* /*why*/) {
  return S_OK;
}

}  // namespace t35
