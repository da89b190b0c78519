/* Checkpoints: see mon_breakpoint.h. */
#include "monitor/mon_breakpoint.h"

#include <cstdlib>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "monitor/mon_disassemble.h"

// Keeps checkpoints in linked lists per memory space, sorted by start location, and decides for a
// crossed address whether the monitor should stop. One without load or store flags sits in the
// breakpoint list; a watchpoint sits in the load list, the store list or both, with two nodes
// sharing one object. mon_checkpoint_check filters the matches by enabled state, condition and
// ignore count, then prints each hit and runs its command. The numbered calls find their target
// through find_checkpoint, the window calls through breakpoint_node_at. Adding to an empty list
// sets the space's trap, and remove_checkpoint clears it.
mon_checkpoint_node *mon_breakpoints[MON_SPACE_COUNT];
mon_checkpoint_node *mon_load_watchpoints[MON_SPACE_COUNT];
mon_checkpoint_node *mon_store_watchpoints[MON_SPACE_COUNT];

namespace {

// The next number to hand out, and the exclusive upper bound of the walks in delete-all and the
// listing: after three additions it is 4 and they visit 1 to 3. Deleting a checkpoint does not
// give its number back.
int breakpoint_count = 1;

int checkpoint_space(const mon_checkpoint *cp) { return mon_address_space(cp->start_addr); }

bool holds(const mon_checkpoint *cp, uint16_t address)
{
    return mon_address_in_range(cp->start_addr, cp->end_addr, address) != 0;
}

// Walks the links rather than the nodes, so an empty list and a new first entry need no special
// case. The <= puts a new entry behind older ones with the same start: a second $1000 lands after
// the first and before $2000.
void list_insert(mon_checkpoint_node **head, mon_checkpoint *cp)
{
    const uint16_t start = mon_address_location(cp->start_addr);
    while (*head != nullptr && mon_address_location((*head)->checkpoint->start_addr) <= start)
        head = &(*head)->next;
    *head = new mon_checkpoint_node{cp, *head};
}

/* 0, or -1 when the checkpoint is not in the list. */
int list_remove(mon_checkpoint_node **head, const mon_checkpoint *cp)
{
    for (; *head != nullptr; head = &(*head)->next) {
        if ((*head)->checkpoint == cp) {
            mon_checkpoint_node *node = *head;
            *head = node->next;
            // Only the node goes here. The checkpoint itself may still hang in the other watch
            // list, so freeing it is left to the caller.
            delete node;
            return 0;
        }
    }
    log_err(LOG_NONE, "Invalid checkpoint entry!");
    return -1;
}

mon_checkpoint *find_in_list(mon_checkpoint_node *list, int number)
{
    for (; list != nullptr; list = list->next)
        if (list->checkpoint->checknum == number)
            return list->checkpoint;
    return nullptr;
}

// Returns null silently, which lets the loops over all numbers probe the gaps left by deleted
// checkpoints. A load and store watchpoint is found through its load node, but it is the same
// object either way.
mon_checkpoint *find_checkpoint(int number)
{
    for (int space = MON_SPACE_COMPUTER; space <= MON_SPACE_DISK9; space++) {
        mon_checkpoint *cp = find_in_list(mon_breakpoints[space], number);
        if (cp == nullptr)
            cp = find_in_list(mon_load_watchpoints[space], number);
        if (cp == nullptr)
            cp = find_in_list(mon_store_watchpoints[space], number);
        if (cp != nullptr)
            return cp;
    }
    return nullptr;
}

/* The checkpoint of the number, or null after saying it does not exist. */
mon_checkpoint *find_or_complain(int number)
{
    mon_checkpoint *cp = find_checkpoint(number);
    if (cp == nullptr)
        mon_print("#%d not a valid breakpoint\n", number);
    return cp;
}

// Call it once per checkpoint, after its nodes are unlinked. The command is released with free()
// and the checkpoint with delete, so each must have been allocated the matching way.
void free_checkpoint(mon_checkpoint *cp)
{
    mon_delete_conditional(cp->condition);
    free(cp->command);
    delete cp;
}

void remove_checkpoint(mon_checkpoint *cp)
{
    const int space = checkpoint_space(cp);
    // The same flags chose the list in mon_checkpoint_add, so they must not change while the
    // checkpoint is listed, or the search would go to the wrong list.
    if (!cp->watch_load && !cp->watch_store) {
        list_remove(&mon_breakpoints[space], cp);
        if (mon_breakpoints[space] == nullptr)
            mon_trap_clear(space, MON_TRAP_BREAK);
    } else {
        if (cp->watch_load)
            list_remove(&mon_load_watchpoints[space], cp);
        if (cp->watch_store)
            list_remove(&mon_store_watchpoints[space], cp);
        // Loads and stores share one trap and one toggle per space. Removing the last load
        // watchpoint while a store watchpoint remains must leave both on.
        if (mon_load_watchpoints[space] == nullptr && mon_store_watchpoints[space] == nullptr) {
            mon_memspace *iface = mon_interfaces[space];
            if (iface != nullptr && iface->toggle_watchpoints != nullptr)
                iface->toggle_watchpoints(0);
            mon_trap_clear(space, MON_TRAP_WATCH);
        }
    }
    free_checkpoint(cp);
}

/* The first breakpoint-list entry of the address's space that holds it. */
mon_checkpoint_node **breakpoint_node_at(mon_address address)
{
    mon_address_default_space(&address);
    const int space = mon_address_space(address);
    if (!mon_space_is_real(space))
        return nullptr;
    // Returns the address of the link, not the node, so that mon_breakpoint_remove_at can unlink
    // through it; it is good only until the list changes. Where ranges overlap, the lowest start
    // wins, then the older entry.
    for (mon_checkpoint_node **node = &mon_breakpoints[space]; *node != nullptr; node = &(*node)->next)
        if (holds((*node)->checkpoint, mon_address_location(address)))
            return node;
    return nullptr;
}

const char *const register_names[] = {"A", "X", "Y", "PC", "SP"};
// Indexed by the MON_COND_ values, so the order must follow that enum; the empty entry stands in
// for MON_COND_OPERAND.
const char *const operator_names[] = {"", "==", "!=", ">", "<", ">=", "<=", "&&", "||"};

} // namespace

int mon_checkpoint_add(mon_address start, mon_address end, int trace, int load, int store, int temporary,
                       int print)
{
    // Gets both addresses by pointer and may change them, so the space is read from start only
    // afterwards.
    mon_check_range(&start, &end, 0, 0);
    const int space = mon_address_space(start);

    // The braces zero every field, so the checkpoint starts with no condition, no command and zero
    // hit and ignore counts.
    auto *cp = new mon_checkpoint{};
    cp->checknum = breakpoint_count++;
    cp->start_addr = start;
    cp->end_addr = end;
    cp->trace = trace;
    cp->enabled = 1;
    cp->watch_load = load;
    cp->watch_store = store;
    cp->temporary = temporary;

    if (!mon_space_is_real(space)) {
        /* Not reachable through the parser: every address gets a space. */
        delete cp;
        return -1;
    }
    if (!load && !store) {
        // The emptiness test has to come before the insertion; afterwards the list is never empty
        // and the trap would not be set.
        if (mon_breakpoints[space] == nullptr)
            mon_trap_set(space, MON_TRAP_BREAK);
        list_insert(&mon_breakpoints[space], cp);
    } else {
        if (mon_load_watchpoints[space] == nullptr && mon_store_watchpoints[space] == nullptr) {
            mon_trap_set(space, MON_TRAP_WATCH);
            mon_memspace *iface = mon_interfaces[space];
            if (iface != nullptr && iface->toggle_watchpoints != nullptr)
                iface->toggle_watchpoints(1);
        }
        if (load)
            list_insert(&mon_load_watchpoints[space], cp);
        if (store)
            list_insert(&mon_store_watchpoints[space], cp);
    }
    if (temporary)
        mon_exit_flag = 1;
    if (print)
        mon_checkpoint_print(cp);
    return cp->checknum;
}

int mon_checkpoint_add_printed(mon_address start, mon_address end, int trace, int load, int store,
                               int temporary)
{
    return mon_checkpoint_add(start, end, trace, load, store, temporary, 1);
}

int mon_checkpoint_check(int space, uint16_t address, mon_checkpoint_node *list)
{
    while (list != nullptr && !holds(list->checkpoint, address))
        list = list->next;
    if (list == nullptr)
        return 0;

    /* The entries are taken by number: a command run on a hit may delete
     * checkpoints. */
    std::vector<int> numbers;
    for (; list != nullptr && holds(list->checkpoint, address); list = list->next)
        numbers.push_back(list->checkpoint->checknum);

    int answer = 0;
    for (int number : numbers) {
        // Looked up again for each number, since the command of an earlier hit may have deleted
        // this one or switched it off.
        mon_checkpoint *cp = find_checkpoint(number);
        if (cp == nullptr || !cp->enabled)
            continue;
        if (cp->condition != nullptr && !mon_evaluate_conditional(cp->condition))
            continue;
        // Reached only when enabled and with a true condition, so other crossings do not use up
        // the count. With a count of 2, the first two such crossings pass and the third is a hit.
        if (cp->ignore_count != 0) {
            cp->ignore_count--;
            continue;
        }
        cp->hit_count++;
        const unsigned int pc = mon_current_cpu.get_register(space, MON_REG_PC);
        answer = cp->trace ? 0 : 1;
        const char *kind = cp->trace ? "Trace" : cp->watch_load ? "Watch-load" : cp->watch_store ? "Watch-store" : "Break";
        mon_print("#%d (%s) ", cp->checknum, kind);
        mon_disassemble_instr(mon_address_make(space, pc));
        // Copied now because the command below may delete the checkpoint and leave cp dangling.
        // From there on only the number is used.
        const int temporary = cp->temporary;
        if (cp->command != nullptr) {
            mon_print("Executing: %s\n", cp->command);
            // Runs on a copy, as the command line may replace or free cp->command while it is
            // still being executed.
            char *command = stralloc(cp->command);
            mon_execute_line(command);
            free(command);
        }
        if (temporary)
            mon_checkpoint_delete(number);
    }
    return answer;
}

void mon_checkpoint_switch(int enabled, int number)
{
    mon_checkpoint *cp = find_or_complain(number);
    if (cp == nullptr)
        return;
    cp->enabled = enabled;
    mon_print("Set breakpoint #%d to state: %s\n", number, enabled ? "enabled" : "disabled");
}

// The count replaces what was left of an earlier one; it is not added to it.
void mon_checkpoint_ignore(int number, int count)
{
    mon_checkpoint *cp = find_or_complain(number);
    if (cp == nullptr)
        return;
    cp->ignore_count = count;
    mon_print("Ignoring the next %d crossings of breakpoint #%d\n", count, number);
}

void mon_checkpoint_delete(int number)
{
    if (number == -1) {
        mon_print("Deleting all breakpoints\n");
        for (int n = 1; n < breakpoint_count; n++) {
            mon_checkpoint *cp = find_checkpoint(n);
            if (cp != nullptr)
                remove_checkpoint(cp);
        }
        return;
    }
    mon_checkpoint *cp = find_or_complain(number);
    if (cp != nullptr)
        remove_checkpoint(cp);
}

// Takes ownership of the tree in either case: an unknown number frees it at once. The condition
// must not be null, because it is printed without a check.
void mon_checkpoint_set_condition(int number, mon_cond_node *condition)
{
    mon_checkpoint *cp = find_or_complain(number);
    if (cp == nullptr) {
        mon_delete_conditional(condition);
        return;
    }
    mon_delete_conditional(cp->condition);
    cp->condition = condition;
    mon_print("Setting breakpoint %d condition to: ", number);
    mon_print_conditional(condition);
    mon_print("\n");
}

// The line must come from malloc or a relative, since free() releases it, here for an unknown
// number or later with the checkpoint.
void mon_checkpoint_set_command(int number, char *command)
{
    mon_checkpoint *cp = find_or_complain(number);
    if (cp == nullptr) {
        free(command);
        return;
    }
    free(cp->command);
    cp->command = command;
    mon_print("Setting breakpoint %d command to: %s\n", number, command);
}

void mon_checkpoint_print(const mon_checkpoint *cp)
{
    if (cp->trace)
        mon_print("TRACE: ");
    else if (cp->watch_load || cp->watch_store)
        mon_print("WATCH: ");
    else if (cp->temporary)
        mon_print("UNTIL: ");
    else
        mon_print("BREAK: ");
    mon_print("%d A:$%04x", cp->checknum, mon_address_location(cp->start_addr));
    // A single location prints as A:$1000, a range as A:$1000-$10ff.
    if (mon_address_is_valid(cp->end_addr) && cp->end_addr != cp->start_addr)
        mon_print("-$%04x", mon_address_location(cp->end_addr));
    if (cp->watch_load)
        mon_print(" load");
    if (cp->watch_store)
        mon_print(" store");
    mon_print("   %s\n", cp->enabled ? "enabled" : "disabled");
    if (cp->condition != nullptr) {
        mon_print("\tCondition: ");
        mon_print_conditional(cp->condition);
        mon_print("\n");
    }
    if (cp->command != nullptr)
        mon_print("\tCommand: %s\n", cp->command);
}

void mon_checkpoint_list(void)
{
    bool any = false;
    // Going by number gives the order of creation rather than of address, and shows a watchpoint
    // that is in two lists only once.
    for (int n = 1; n < breakpoint_count; n++) {
        mon_checkpoint *cp = find_checkpoint(n);
        if (cp != nullptr) {
            mon_checkpoint_print(cp);
            any = true;
        }
    }
    if (!any)
        mon_print("No breakpoints are set\n");
}

// Needs empty lists: remaining checkpoints would share numbers with new ones and fall outside the
// walks bounded by the counter.
void mon_checkpoint_reset_numbering(void) { breakpoint_count = 1; }

/* ------------------------------------------------------------------------ */
/* Conditions */

mon_cond_node *mon_cond_new_value(int value)
{
    auto *node = new mon_cond_node{};
    node->value = value;
    return node;
}

mon_cond_node *mon_cond_new_register(int space, int reg)
{
    auto *node = new mon_cond_node{};
    node->is_reg = 1;
    // Space 1 with register 3 becomes 0x10003. The register number must fit in the low 16 bits, or
    // it would spill into the space.
    node->reg_num = (space << 16) | reg;
    return node;
}

// The new node owns both children, as mon_delete_conditional frees them with it; a subtree must
// not be shared between trees.
mon_cond_node *mon_cond_new_operator(int op, mon_cond_node *left, mon_cond_node *right)
{
    auto *node = new mon_cond_node{};
    node->op = op;
    node->child1 = left;
    node->child2 = right;
    return node;
}

int mon_evaluate_conditional(mon_cond_node *node)
{
    if (node->op == MON_COND_OPERAND) {
        // The register is read at each evaluation, so the condition follows the current CPU state
        // and not the state when it was entered.
        if (node->is_reg)
            node->value = static_cast<int>(mon_current_cpu.get_register(node->reg_num >> 16, node->reg_num & 0xffff));
        return node->value;
    }
    if (node->child1 == nullptr || node->child2 == nullptr) {
        log_err(LOG_NONE, "No conditional!");
        return 0;
    }
    // Both sides are evaluated even for && and ||, with no short circuit. Comparisons and logic
    // yield 0 or 1, so 2 && 4 gives 1.
    const int left = mon_evaluate_conditional(node->child1);
    const int right = mon_evaluate_conditional(node->child2);
    switch (node->op) {
    case MON_COND_EQ:
        node->value = left == right;
        break;
    case MON_COND_NE:
        node->value = left != right;
        break;
    case MON_COND_GT:
        node->value = left > right;
        break;
    case MON_COND_LT:
        node->value = left < right;
        break;
    case MON_COND_GE:
        node->value = left >= right;
        break;
    case MON_COND_LE:
        node->value = left <= right;
        break;
    case MON_COND_AND:
        node->value = left && right;
        break;
    case MON_COND_OR:
        node->value = left || right;
        break;
    default:
        log_err(LOG_NONE, "Unexpected conditional operator: %d\n", node->op);
        return 0;
    }
    return node->value;
}

void mon_print_conditional(const mon_cond_node *node)
{
    if (node->parenthesized)
        mon_print("( ");
    if (node->op == MON_COND_OPERAND) {
        // Drops the space from the packed number, so the same register of two spaces prints alike.
        const int reg = node->reg_num & 0xffff;
        if (node->is_reg)
            mon_print(".%s", reg >= 0 && reg <= MON_REG_SP ? register_names[reg] : "?");
        else
            mon_print("%d", node->value);
    } else if (node->child1 == nullptr || node->child2 == nullptr) {
        log_err(LOG_NONE, "No conditional!");
    } else {
        mon_print_conditional(node->child1);
        mon_print(" %s ", node->op >= 1 && node->op <= 8 ? operator_names[node->op] : "?");
        mon_print_conditional(node->child2);
    }
    if (node->parenthesized)
        mon_print(" )");
}

void mon_delete_conditional(mon_cond_node *node)
{
    if (node == nullptr)
        return;
    mon_delete_conditional(node->child1);
    mon_delete_conditional(node->child2);
    delete node;
}

/* ------------------------------------------------------------------------ */
/* For a disassembly window */

int mon_breakpoint_state_at(mon_address address)
{
    mon_checkpoint_node **node = breakpoint_node_at(address);
    if (node == nullptr)
        return 0;
    return (*node)->checkpoint->enabled ? 2 : 1;
}

// An existing entry is switched on instead of being doubled. If it covers $1000-$10ff, setting at
// $1080 enables that whole range.
void mon_breakpoint_set_at(mon_address address)
{
    mon_checkpoint_node **node = breakpoint_node_at(address);
    if (node == nullptr)
        mon_checkpoint_add(address, address, 0, 0, 0, 0, 0);
    else
        (*node)->checkpoint->enabled = 1;
}

void mon_breakpoint_enable_at(mon_address address)
{
    mon_checkpoint_node **node = breakpoint_node_at(address);
    if (node != nullptr)
        (*node)->checkpoint->enabled = 1;
}

void mon_breakpoint_disable_at(mon_address address)
{
    mon_checkpoint_node **node = breakpoint_node_at(address);
    if (node != nullptr)
        (*node)->checkpoint->enabled = 0;
}

void mon_breakpoint_remove_at(mon_address address)
{
    mon_checkpoint_node **node = breakpoint_node_at(address);
    if (node == nullptr) {
        log_err(LOG_NONE, "Invalid checkpoint entry!");
        return;
    }
    // Keeps the node reachable once the link skips it. The whole checkpoint goes, even if its
    // range is wider than the address.
    mon_checkpoint_node *gone = *node;
    *node = gone->next;
    free_checkpoint(gone->checkpoint);
    delete gone;
}
