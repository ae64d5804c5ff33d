/*
 * Sets up a host whose component info starts with three interfaces on offer, each given as a
 * factory function rather than a ready instance; the process controller lists processes under
 * /proc.
 */
#include "host/framework.h"

#include "host/obscure.h"
#include "host/process_view.h"

namespace Host {

Framework::Framework(Config config, std::FILE* logOut, bool keepLog)
    : config_(std::move(config)), logger_(logOut, keepLog) {
    info_.Offer(CRTTI_OBSCURE_INTERFACE, CRTTI_OBSCURE_VERSION, &NewObscureInterface);
    info_.Offer(SI_PROCESS_VIEW_INTERFACE, SI_PROCESS_VIEW_VERSION, &NewProcessViewInterface);
    info_.Offer(PROCESS_VIEW_CONTROLLER_INTERFACE, PROCESS_VIEW_CONTROLLER_VERSION,
                [] { return NewProcessViewControllerInterface("/proc"); });
}

}  // namespace Host
