/*
 * Turns the event filter, filter result and event notification structures to and from bytes, with
 * each layout line expanding to a matching Decode and Encode that nest into one another from
 * EventFilter down to the operands.
 */
#include "frontend/opcua/ua_event_structures.h"

#include "frontend/opcua/ua_layout.h"

namespace t35::ua {

// Operands stay inside ExtensionObjects when a ContentFilterElement is read, so decoding an
// EventFilter does not run these four operand decoders on the where clause.
T35_UA_LAYOUT(ElementOperand, io(v.index);)
T35_UA_LAYOUT(LiteralOperand, io(v.value);)
T35_UA_LAYOUT(AttributeOperand, io(v.node_id); io(v.alias); io(v.browse_path);
              io(v.attribute_id); io(v.index_range);)
T35_UA_LAYOUT(SimpleAttributeOperand, io(v.type_definition_id); io(v.browse_path);
              io(v.attribute_id); io(v.index_range);)
T35_UA_LAYOUT(ContentFilterElement, io(v.filter_operator); io(v.filter_operands);)
T35_UA_LAYOUT(ContentFilter, io(v.elements);)
T35_UA_LAYOUT(EventFilter, io(v.select_clauses); io(v.where_clause);)
T35_UA_LAYOUT(ContentFilterElementResult, io(v.status_code); io(v.operand_status_codes);
              io(v.operand_diagnostic_infos);)
T35_UA_LAYOUT(ContentFilterResult, io(v.element_results); io(v.element_diagnostic_infos);)
T35_UA_LAYOUT(EventFilterResult, io(v.select_clause_results);
              io(v.select_clause_diagnostic_infos); io(v.where_clause_result);)
T35_UA_LAYOUT(EventFieldList, io(v.client_handle); io(v.event_fields);)
T35_UA_LAYOUT(EventNotificationList, io(v.events);)

}  // namespace t35::ua
