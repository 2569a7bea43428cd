#pragma once

#include "platform/spooler.hpp"

namespace corvanta {

// The Windows print spooler (winspool): local printers and printer connections, raw jobs,
// and the job and printer status bits the watch judges, as the spooler reports them.
class WinspoolSpooler final : public Spooler {
  public:
    [[nodiscard]] std::string_view system_name() const override { return "Windows"; }
    Result<std::vector<std::string>, SpoolerCallFailure> list_printer_names() override;
    Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
    open_printer(const std::string& name) override;
};

} // namespace corvanta
