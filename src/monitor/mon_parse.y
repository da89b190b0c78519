%{
/* The grammar of monitor command lines.  Every command runs as soon as its
 * rule is reduced, that is once the command and its terminator have been
 * read, so the commands of a line run one after the other. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/misc.h"
#include "monitor/mon_breakpoint.h"
#include "monitor/mon_command.h"
#include "monitor/mon_disassemble.h"
#include "monitor/mon_exec.h"
#include "monitor/mon_file.h"
#include "monitor/mon_label.h"
#include "monitor/mon_lex.h"
#include "monitor/mon_memory.h"
#include "monitor/monitor.h"

/* The stack holds 200 entries at first and grows up to 10000. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {

enum {
    ERR_ILLEGAL_INPUT = 1,
    ERR_RANGE_BAD_START = 2,
    ERR_RANGE_BAD_END = 3,
    ERR_BAD_CMD = 4,
    ERR_EXPECT_CHECKNUM = 5,
    ERR_EXPECT_END_CMD = 6,
    ERR_MISSING_CLOSE_PAREN = 7,
    ERR_INCOMPLETE_COMPARE_OP = 8,
    ERR_EXPECT_FILENAME = 9,
    ERR_ADDR_TOO_BIG = 10,
    ERR_IMM_TOO_BIG = 11,
    ERR_EXPECT_STRING = 12,
    ERR_UNDEFINED_LABEL = 13
};

/* The code of the error production or action that ended the parse. */
int parse_error_code;

void yyerror(const char *) {}

/* A bare run of digits in the radix of the monitor. */
int parse_guess(int kind, char *text)
{
    int base;
    if (mon_radix == 1)
        base = 16;
    else if (kind == 10 || mon_radix == 2)
        base = 10;
    else if (kind == 8 || mon_radix == 3)
        base = 8;
    else
        base = 2;
    unsigned long long value = strtoull(text, nullptr, base);
    free(text);
    return value > 0x7fffffffULL ? 0x7fffffff : static_cast<int>(value);
}

int parse_decimal(char *text)
{
    unsigned long long value = strtoull(text, nullptr, 10);
    free(text);
    return value > 0x7fffffffULL ? 0x7fffffff : static_cast<int>(value);
}

/* Integer arithmetic on 32-bit values that wraps round. */
int parse_wrap(long long value) { return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(value))); }

/* Reading the address of `a' switches assembly mode on; the rest of the
 * line is an instruction. */
void parse_assembly_address(mon_address address)
{
    if (mon_lex_assembly_pending()) {
        mon_start_assemble(address);
        mon_lex_new_command();
    }
}

const mon_address NO_ADDRESS = mon_address_make(MON_SPACE_NONE, 0);

} // namespace

#define PARSE_FAIL(code)           \
    do {                           \
        parse_error_code = (code); \
        YYABORT;                   \
    } while (0)

int yylex(void);
%}

%code requires {
#include <cstdint>
struct mon_cond_node;
}

%union {
    int i;
    uint32_t a;
    char *str;
    mon_cond_node *cond;
}

%token <i> H_NUMBER D_NUMBER O_NUMBER B_NUMBER
%token <str> D_NUMBER_GUESS O_NUMBER_GUESS B_NUMBER_GUESS
%token CONVERT_OP BAD_CMD
%token <i> MEM_OP IF MEM_COMP MEM_DISK8 MEM_DISK9
%token CMD_SEP REG_ASGN_SEP EQUALS
%token CMD_SIDEFX CMD_RETURN CMD_BLOCK_READ CMD_BLOCK_WRITE CMD_UP CMD_DOWN CMD_LOAD CMD_SAVE CMD_VERIFY
%token CMD_IGNORE CMD_HUNT CMD_FILL CMD_MOVE CMD_GOTO CMD_REGISTERS CMD_RADIX
%token CMD_MEM_DISPLAY CMD_BREAK CMD_TRACE CMD_IO CMD_BRMON CMD_COMPARE CMD_DUMP CMD_UNDUMP CMD_EXIT
%token CMD_DELETE CMD_CONDITION CMD_COMMAND CMD_ASSEMBLE CMD_DISASSEMBLE CMD_NEXT CMD_STEP CMD_PRINT
%token CMD_DEVICE CMD_HELP CMD_WATCH CMD_DISK CMD_SYSTEM CMD_QUIT CMD_CHDIR CMD_BANK CMD_LOAD_LABELS
%token CMD_SAVE_LABELS CMD_ADD_LABEL CMD_DEL_LABEL CMD_SHOW_LABELS CMD_RECORD CMD_STOP CMD_PLAYBACK
%token CMD_CHAR_DISPLAY CMD_SPRITE_DISPLAY CMD_TEXT_DISPLAY CMD_ENTER_DATA CMD_ENTER_BIN_DATA
%token CMD_BLOAD CMD_BSAVE CMD_SCREEN CMD_UNTIL CMD_CPU CMD_CHECKPT_ON CMD_CHECKPT_OFF
%token TRAIL L_PAREN R_PAREN ARG_IMMEDIATE COMMA INST_SEP
%token REG_A REG_X REG_Y REG_B REG_C REG_D REG_E REG_H REG_L REG_AF REG_BC REG_DE REG_HL REG_IX REG_IY
%token REG_SP REG_IXH REG_IXL REG_IYH REG_IYL
%token <str> STRING FILENAME R_O_L OPCODE LABEL BANKNAME CPUTYPE
%token <i> REGISTER COMPARE_OP RADIX_TYPE INPUT_SPEC TOGGLE

%type <i> number expression opt_count checkpoint_number delete_number mem_space opt_mem_space register
%type <i> asm_operand asm_value asm_instruction asm_instructions
%type <a> address opt_address
%type <str> filename
%type <cond> condition

%destructor { free($$); } <str>
%destructor { mon_delete_conditional($$); } <cond>

%left '+' '-'
%left '*' '/'
%left COMPARE_OP

%start line

%%

line: command_list
    | asm_instructions TRAIL
    | TRAIL { mon_asm_mode = 0; }
    ;

command_list: command
            | command_list command
            ;

end_cmd: CMD_SEP
       | TRAIL
       | error { PARSE_FAIL(ERR_EXPECT_END_CMD); }
       ;

command: machine_state_command
       | memory_command
       | checkpoint_command
       | monitor_state_command
       | file_command
       | label_command
       | BAD_CMD { PARSE_FAIL(ERR_BAD_CMD); }
       ;

machine_state_command:
      CMD_BANK end_cmd { mon_bank(MON_SPACE_DEFAULT, nullptr); }
    | CMD_BANK mem_space end_cmd { mon_bank($2, nullptr); }
    | CMD_BANK BANKNAME end_cmd { mon_bank(MON_SPACE_DEFAULT, $2); free($2); }
    | CMD_BANK mem_space BANKNAME end_cmd { mon_bank($2, $3); free($3); }
    | CMD_GOTO address end_cmd { mon_jump($2); }
    | CMD_IO end_cmd { mon_show_io_regions(); }
    | CMD_CPU CPUTYPE end_cmd { mon_cpu_type_set($2); free($2); }
    | CMD_RETURN end_cmd { mon_instruction_return(); }
    | CMD_DUMP filename end_cmd { mon_snapshot_dump($2); free($2); }
    | CMD_UNDUMP filename end_cmd { mon_snapshot_undump($2); free($2); }
    | CMD_STEP opt_count end_cmd { mon_instructions_step($2); }
    | CMD_NEXT opt_count end_cmd { mon_instructions_next($2); }
    | CMD_UP opt_count end_cmd { mon_stack_up($2); }
    | CMD_DOWN opt_count end_cmd { mon_stack_down($2); }
    | CMD_SCREEN end_cmd { mon_show_screen(); }
    | CMD_REGISTERS end_cmd { mon_current_cpu.print_registers(mon_default_space); }
    | CMD_REGISTERS mem_space end_cmd { mon_current_cpu.print_registers($2); }
    | CMD_REGISTERS register_assignments end_cmd
    ;

register_assignments: register_assignment
                    | register_assignments REG_ASGN_SEP register_assignment
                    ;

register_assignment: register EQUALS number
                     { mon_current_cpu.set_register($1 >> 16, $1 & 0xffff, static_cast<unsigned int>($3)); }
                   ;

register: REGISTER { $$ = (mon_default_space << 16) | $1; }
        | mem_space REGISTER { $$ = ($1 << 16) | $2; }
        ;

memory_command:
      CMD_ASSEMBLE address end_cmd { mon_start_assemble($2); }
    | CMD_ASSEMBLE address asm_instructions TRAIL
      {
          if ($3 > 1)
              mon_asm_mode = 0;
      }
    | CMD_DISASSEMBLE address opt_address end_cmd { mon_disassemble_lines($2, $3); }
    | CMD_DISASSEMBLE end_cmd { mon_disassemble_lines(NO_ADDRESS, NO_ADDRESS); }
    | CMD_MOVE address address address end_cmd { mon_memory_move($2, $3, $4); }
    | CMD_COMPARE address address address end_cmd { mon_memory_compare($2, $3, $4); }
    | CMD_FILL address address data_list end_cmd { mon_memory_fill($2, $3); }
    | CMD_HUNT address address data_list end_cmd { mon_memory_hunt($2, $3); }
    | CMD_ENTER_DATA address data_list end_cmd { mon_memory_fill($2, NO_ADDRESS); }
    | CMD_MEM_DISPLAY RADIX_TYPE address opt_address end_cmd { mon_memory_display($2, $3, $4); }
    | CMD_MEM_DISPLAY address opt_address end_cmd { mon_memory_display(mon_radix, $2, $3); }
    | CMD_MEM_DISPLAY end_cmd { mon_memory_display(mon_radix, NO_ADDRESS, NO_ADDRESS); }
    | CMD_CHAR_DISPLAY address opt_address end_cmd { mon_memory_display_data($2, $3, 8, 8); }
    | CMD_CHAR_DISPLAY end_cmd { mon_memory_display_data(NO_ADDRESS, NO_ADDRESS, 8, 8); }
    | CMD_SPRITE_DISPLAY address opt_address end_cmd { mon_memory_display_data($2, $3, 24, 21); }
    | CMD_SPRITE_DISPLAY end_cmd { mon_memory_display_data(NO_ADDRESS, NO_ADDRESS, 24, 21); }
    | CMD_TEXT_DISPLAY address opt_address end_cmd { mon_memory_display(0, $2, $3); }
    | CMD_TEXT_DISPLAY end_cmd { mon_memory_display(0, NO_ADDRESS, NO_ADDRESS); }
    | CMD_ENTER_BIN_DATA end_cmd { std::printf("Not yet.\n"); }
    | CONVERT_OP expression end_cmd { mon_display_number($2); }
    | CMD_PRINT expression end_cmd { mon_print("\t%d\n", $2); }
    ;

checkpoint_command:
      CMD_BREAK address opt_address end_cmd { mon_checkpoint_add_printed($2, $3, 0, 0, 0, 0); }
    | CMD_BREAK address opt_address IF condition end_cmd
      {
          int number = mon_checkpoint_add_printed($2, $3, 0, 0, 0, 0);
          mon_checkpoint_set_condition(number, $5);
      }
    | CMD_BREAK end_cmd { mon_checkpoint_list(); }
    | CMD_UNTIL address opt_address end_cmd { mon_checkpoint_add_printed($2, $3, 0, 0, 0, 1); }
    | CMD_UNTIL end_cmd { mon_checkpoint_list(); }
    | CMD_TRACE address opt_address end_cmd { mon_checkpoint_add_printed($2, $3, 1, 0, 0, 0); }
    | CMD_TRACE end_cmd { mon_checkpoint_list(); }
    | CMD_WATCH MEM_OP address opt_address end_cmd
      { mon_checkpoint_add_printed($3, $4, 0, $2 == 0, $2 == 1, 0); }
    | CMD_WATCH address opt_address end_cmd { mon_checkpoint_add_printed($2, $3, 0, 1, 1, 0); }
    | CMD_WATCH end_cmd { mon_checkpoint_list(); }
    | CMD_CHECKPT_ON checkpoint_number end_cmd { mon_checkpoint_switch(1, $2); }
    | CMD_CHECKPT_OFF checkpoint_number end_cmd { mon_checkpoint_switch(0, $2); }
    | CMD_IGNORE checkpoint_number end_cmd { mon_checkpoint_ignore($2, 1); }
    | CMD_IGNORE checkpoint_number expression end_cmd { mon_checkpoint_ignore($2, $3); }
    | CMD_DELETE end_cmd { mon_checkpoint_delete(-1); }
    | CMD_DELETE delete_number end_cmd { mon_checkpoint_delete($2); }
    | CMD_CONDITION checkpoint_number IF condition end_cmd { mon_checkpoint_set_condition($2, $4); }
    | CMD_COMMAND checkpoint_number STRING end_cmd { mon_checkpoint_set_command($2, $3); }
    | CMD_COMMAND checkpoint_number error { PARSE_FAIL(ERR_EXPECT_STRING); }
    ;

monitor_state_command:
      CMD_SIDEFX TOGGLE end_cmd
      {
          if ($2 == 2)
              mon_sidefx = !mon_sidefx;
          else
              mon_sidefx = $2;
      }
    | CMD_SIDEFX end_cmd { mon_print("I/O side effects are %s\n", mon_sidefx ? "enabled" : "disabled"); }
    | CMD_RADIX RADIX_TYPE end_cmd { mon_radix = $2; }
    | CMD_RADIX end_cmd { mon_show_radix(); }
    | CMD_DEVICE mem_space end_cmd
      {
          mon_print("Setting default device to `%s'\n", mon_space_long_name($2));
          mon_default_space = $2;
      }
    | CMD_QUIT end_cmd
      {
          mon_exit_flag = 2;
          YYACCEPT;
      }
    | CMD_EXIT end_cmd
      {
          mon_exit_flag = 1;
          YYACCEPT;
      }
    | CMD_DISK R_O_L end_cmd { mon_disk_command($2); free($2); }
    | CMD_HELP end_cmd { mon_show_help(nullptr); }
    | CMD_HELP R_O_L end_cmd { mon_show_help($2); free($2); }
    | CMD_SYSTEM R_O_L end_cmd { std::printf("SYSTEM COMMAND: %s\n", $2); free($2); }
    | CMD_CHDIR R_O_L end_cmd { mon_change_dir($2); free($2); }
    ;

file_command:
      CMD_LOAD filename opt_address end_cmd { mon_file_load($2, $3, 0); free($2); }
    | CMD_BLOAD filename opt_address end_cmd { mon_file_load($2, $3, 1); free($2); }
    | CMD_SAVE filename address address end_cmd { mon_file_save($2, $3, $4, 0); free($2); }
    | CMD_BSAVE filename address address end_cmd { mon_file_save($2, $3, $4, 1); free($2); }
    | CMD_VERIFY filename address end_cmd { mon_file_verify($2, $3); free($2); }
    | CMD_BLOCK_READ expression expression opt_address end_cmd { mon_drive_block_cmd(0, $2, $3, $4); }
    | CMD_BLOCK_WRITE expression expression address end_cmd { mon_drive_block_cmd(1, $2, $3, $4); }
    | CMD_RECORD filename end_cmd { mon_record_commands($2); free($2); }
    | CMD_PLAYBACK filename end_cmd { mon_playback_set($2); free($2); }
    | CMD_STOP end_cmd { mon_end_recording(); }
    ;

label_command:
      CMD_LOAD_LABELS opt_mem_space filename end_cmd { mon_playback_set($3); free($3); }
    | CMD_SAVE_LABELS opt_mem_space filename end_cmd { mon_save_symbol_table($2, $3); free($3); }
    | CMD_ADD_LABEL address LABEL end_cmd { mon_add_name_to_symbol_table($2, $3); free($3); }
    | CMD_DEL_LABEL opt_mem_space LABEL end_cmd { mon_remove_name_from_symbol_table($2, $3); free($3); }
    | CMD_SHOW_LABELS opt_mem_space end_cmd { mon_print_symbol_table($2); }
    ;

filename: FILENAME { $$ = $1; }
        | error
          {
              $$ = nullptr;
              PARSE_FAIL(ERR_EXPECT_FILENAME);
          }
        ;

mem_space: MEM_COMP { $$ = MON_SPACE_COMPUTER; }
         | MEM_DISK8 { $$ = MON_SPACE_DISK8; }
         | MEM_DISK9 { $$ = MON_SPACE_DISK9; }
         ;

opt_mem_space: mem_space { $$ = $1; }
             | %empty { $$ = MON_SPACE_DEFAULT; }
             ;

address: number
         {
             if (static_cast<unsigned int>($1) > 0xffff)
                 PARSE_FAIL(ERR_ADDR_TOO_BIG);
             $$ = mon_address_make(MON_SPACE_DEFAULT, static_cast<unsigned int>($1));
             parse_assembly_address($$);
         }
       | mem_space number
         {
             if (static_cast<unsigned int>($2) > 0xffff)
                 PARSE_FAIL(ERR_ADDR_TOO_BIG);
             $$ = mon_address_make($1, static_cast<unsigned int>($2));
             parse_assembly_address($$);
         }
       | LABEL
         {
             int location = mon_symbol_table_lookup_addr(MON_SPACE_DEFAULT, $1);
             free($1);
             if (location < 0)
                 PARSE_FAIL(ERR_UNDEFINED_LABEL);
             $$ = mon_address_make(MON_SPACE_DEFAULT, static_cast<unsigned int>(location));
         }
       ;

opt_address: address { $$ = $1; }
           | %empty { $$ = NO_ADDRESS; }
           ;

number: H_NUMBER { $$ = $1; }
      | D_NUMBER { $$ = $1; }
      | O_NUMBER { $$ = $1; }
      | B_NUMBER { $$ = $1; }
      | D_NUMBER_GUESS { $$ = parse_guess(10, $1); }
      | O_NUMBER_GUESS { $$ = parse_guess(8, $1); }
      | B_NUMBER_GUESS { $$ = parse_guess(2, $1); }
      ;

expression: expression '+' expression { $$ = parse_wrap(static_cast<long long>($1) + $3); }
          | expression '-' expression { $$ = parse_wrap(static_cast<long long>($1) - $3); }
          | expression '*' expression { $$ = parse_wrap(static_cast<long long>($1) * $3); }
          | expression '/' expression { $$ = $3 ? parse_wrap(static_cast<long long>($1) / $3) : 1; }
          | '(' expression ')' { $$ = $2; }
          | '(' expression error
            {
                $$ = 0;
                PARSE_FAIL(ERR_MISSING_CLOSE_PAREN);
            }
          | number { $$ = $1; }
          | register { $$ = static_cast<int>(mon_current_cpu.get_register($1 >> 16, $1 & 0xffff)); }
          ;

opt_count: expression { $$ = $1; }
         | %empty { $$ = -1; }
         ;

checkpoint_number: delete_number { $$ = $1; }
                 | error
                   {
                       $$ = 0;
                       PARSE_FAIL(ERR_EXPECT_CHECKNUM);
                   }
                 ;

delete_number: D_NUMBER { $$ = $1; }
             | D_NUMBER_GUESS { $$ = parse_decimal($1); }
             | O_NUMBER_GUESS { $$ = parse_decimal($1); }
             | B_NUMBER_GUESS { $$ = parse_decimal($1); }
             ;

condition: condition COMPARE_OP condition { $$ = mon_cond_new_operator($2, $1, $3); }
         | condition COMPARE_OP error
           {
               mon_delete_conditional($1);
               $$ = nullptr;
               PARSE_FAIL(ERR_INCOMPLETE_COMPARE_OP);
           }
         | L_PAREN condition R_PAREN
           {
               $$ = $2;
               $$->parenthesized = 1;
           }
         | L_PAREN condition error
           {
               mon_delete_conditional($2);
               $$ = nullptr;
               PARSE_FAIL(ERR_MISSING_CLOSE_PAREN);
           }
         | register { $$ = mon_cond_new_register($1 >> 16, $1 & 0xffff); }
         | number { $$ = mon_cond_new_value($1); }
         ;

data_list: data_list data_element
         | data_element
         ;

data_element: number { mon_data_add_number($1); }
            | STRING { mon_data_add_string($1); free($1); }
            ;

asm_instructions: asm_instruction { $$ = 1; }
                | asm_instructions INST_SEP asm_instruction { $$ = $1 + 1; }
                | asm_instructions INST_SEP { $$ = $1; }
                ;

asm_instruction: OPCODE asm_operand
                 {
                     mon_assemble_instr($1, $2);
                     free($1);
                     mon_lex_clear_assembly_pending();
                     $$ = 1;
                 }
               ;

asm_value: number { $$ = $1; }
         | LABEL
           {
               int location = mon_symbol_table_lookup_addr(MON_SPACE_DEFAULT, $1);
               free($1);
               if (location < 0)
                   PARSE_FAIL(ERR_UNDEFINED_LABEL);
               $$ = location;
           }
         ;

asm_operand: %empty { $$ = 0; }
           | REG_A { $$ = 1 << 16; }
           | ARG_IMMEDIATE asm_value { $$ = (($2 > 0xff ? 18 : 2) << 16) | ($2 & 0xffff); }
           | asm_value { $$ = (($1 < 0x100 ? 3 : 6) << 16) | ($1 & 0xffff); }
           | asm_value COMMA REG_X { $$ = (($1 < 0x100 ? 4 : 7) << 16) | ($1 & 0xffff); }
           | asm_value COMMA REG_Y { $$ = (($1 < 0x100 ? 5 : 8) << 16) | ($1 & 0xffff); }
           | L_PAREN asm_value R_PAREN { $$ = (9 << 16) | ($2 & 0xffff); }
           | L_PAREN asm_value COMMA REG_X R_PAREN { $$ = (10 << 16) | ($2 & 0xffff); }
           | L_PAREN asm_value R_PAREN COMMA REG_Y { $$ = (11 << 16) | ($2 & 0xffff); }
           | L_PAREN asm_value R_PAREN COMMA REG_A { $$ = (13 << 16) | ($2 & 0xffff); }
           | L_PAREN asm_value R_PAREN COMMA REG_HL { $$ = (14 << 16) | ($2 & 0xffff); }
           | L_PAREN asm_value R_PAREN COMMA REG_IX { $$ = (15 << 16) | ($2 & 0xffff); }
           | L_PAREN asm_value R_PAREN COMMA REG_IY { $$ = (16 << 16) | ($2 & 0xffff); }
           | REG_B { $$ = 19 << 16; }
           | REG_C { $$ = 20 << 16; }
           | REG_D { $$ = 21 << 16; }
           | REG_E { $$ = 22 << 16; }
           | REG_H { $$ = 23 << 16; }
           | REG_IXH { $$ = 24 << 16; }
           | REG_IYH { $$ = 25 << 16; }
           | REG_L { $$ = 26 << 16; }
           | REG_IXL { $$ = 27 << 16; }
           | REG_IYL { $$ = 28 << 16; }
           | REG_AF { $$ = 29 << 16; }
           | REG_BC { $$ = 30 << 16; }
           | REG_DE { $$ = 31 << 16; }
           | REG_HL { $$ = 32 << 16; }
           | REG_IX { $$ = 33 << 16; }
           | REG_IY { $$ = 34 << 16; }
           | REG_SP { $$ = 35 << 16; }
           | L_PAREN REG_BC R_PAREN { $$ = 36 << 16; }
           | L_PAREN REG_DE R_PAREN { $$ = 37 << 16; }
           | L_PAREN REG_HL R_PAREN { $$ = 38 << 16; }
           | L_PAREN REG_IX R_PAREN { $$ = 39 << 16; }
           | L_PAREN REG_IY R_PAREN { $$ = 40 << 16; }
           | L_PAREN REG_SP R_PAREN { $$ = 41 << 16; }
           ;

%%

namespace {

const char *const parse_error_messages[] = {
    "",
    "Wrong syntax:\n",
    "Bad first address in range:\n",
    "Bad second address in range:\n",
    "Bad command:\n",
    "Checkpoint number expected:\n",
    "Unexpected token:\n",
    "')' expected:\n",
    "Compare operation missing an operand:\n",
    "Expecting a filename:\n",
    "Address too large:\n",
    "Immediate argument too large:\n",
    "Expecting a string.\n",
    "Found an undefined label.\n",
};

} // namespace

void mon_execute_line(const char *line)
{
    size_t length = std::strlen(line);
    char *buffer = static_cast<char *>(xmalloc(length + 3));
    std::memcpy(buffer, line, length);
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    buffer[length + 2] = '\0';
    mon_lex_set_line(buffer);

    parse_error_code = 0;
    int result = yyparse();
    if (result != 0) {
        int code = parse_error_code != 0 ? parse_error_code : result;
        if (code < 1 || code > ERR_UNDEFINED_LABEL)
            code = ERR_ILLEGAL_INPUT;
        mon_print("ERROR -- %s", parse_error_messages[code]);
        mon_print("  %s\n", line);
        mon_print("%*s  ^\n", mon_lex_token_column(), "");
        mon_asm_mode = 0;
        mon_lex_clear_assembly_pending();
    }
    /* Whatever ended the parse, the next line begins a command. */
    mon_lex_new_command();
    /* Data of a command that did not run is not kept for the next. */
    mon_data_clear();
    mon_lex_free_line();
    free(buffer);
}
