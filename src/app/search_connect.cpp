/*
 * Builds a closure that owns its options and can run repeatedly: a hook, the search, then, unless
 * it was cancelled or a reader runs, one reason sent to three places.
 */
#include "app/search_connect.h"

#include "platform/diagnostics.h"
#include "ports/connection.h"
#include "ports/search_record.h"

namespace veltrana {

ViewerDialog::ConnectProcedure searchingConnect(SearchOptions options) {
  return [options = std::move(options)](ReceiverContext& context) {
    if (options.beforeSearch) options.beforeSearch();
    ports::SearchRecord record(options.verbose);
    connectNamedFirst(context, options.namedDevices);
    if (context.searchCancelled() || context.readerRunning()) return;
    const std::string reason = "no GPS receiver found: " + record.whyNothingFound();
    // Only the diagnostic line gets the hint; the context and the hook receive the bare reason.
    platform::diagnose(platform::Source::Program,
                       reason + (options.verbose ? "" : " (--verbose shows every try)"));
    context.setSearchFailure(reason);
    if (options.onNothingFound) options.onNothingFound(reason);
  };
}

}  // namespace veltrana
