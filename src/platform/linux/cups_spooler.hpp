#pragma once

#include "platform/spooler.hpp"

namespace corvanta {

// The system's print spooler on Linux: the CUPS server the system names (CUPS_SERVER, the
// client configuration, else the local scheduler), spoken to over IPP.
class CupsSpooler final : public Spooler {
  public:
    [[nodiscard]] std::string_view system_name() const override { return "CUPS"; }
    Result<std::vector<std::string>, SpoolerCallFailure> list_printer_names() override;
    Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
    open_printer(const std::string& name) override;
};

// How the scheduler's IPP job and printer states read as spooler bits.
[[nodiscard]] std::uint32_t cups_job_status_bits(int job_state,
                                                 const std::vector<std::string>& reasons);
[[nodiscard]] PrinterState cups_printer_state(int printer_state,
                                              const std::vector<std::string>& reasons);

} // namespace corvanta
