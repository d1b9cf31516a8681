#!/usr/bin/env perl
# Writes one hostile icode assembly program: assembly.pl OUT SEED [KINDS]
# Every instruction is a valid one with operands the assembler accepts,
# but they come in orders no translation makes: values pushed and never
# popped, popped and never pushed, frames closed that were never opened,
# counts larger than the stack, generators resumed without their frames.
# Each procedure's body is a sequence of fragments of the KINDS (a
# comma-separated subset of the kinds below; default: all, two or three of
# them per program) between well-formed statements; in two programs in
# three each fragment follows code that hides the stack's height from the
# load-time check. Prints the kinds, for
# the campaign's log. The same SEED and KINDS always give the same program.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use FuzzRandom;

my ($out, $seed, $kinds) = @ARGV;
die "usage: assembly.pl OUT SEED [KINDS]\n" unless defined $seed;
seed_random($seed);

my @builtins = qw(write image type list table set copy push pop put get key string integer
                  repl reverse sort find upto tab move pos any many seq collect proc args);
my @procs = ('main', map { "p$_" } 1 .. rnd(3));
my @fields = qw(fa fb);
my ($labels, @places, $counter);

# The procedure being written: its labels, locals and statics.
our (@locals, @params, @statics);

sub label { my $l = 'L' . $labels++; push @places, $l; return $l }
sub fresh { return 'M' . $labels++ }
sub count { return pick(0, 1, 2, 3, 5, 8, 100, 1000, 4000, 65535, 2147483647, 4294967295, -1) }
sub small { return pick(0, 1, 2, 3, 4, 7, -1) }

# An operand of each kind the instructions have.
my %operand = (
  code => sub { @places ? pick(@places) : label() },
  cset => sub { pick("'abc'", "''", "'\\x00\\xff'") },
  real => sub { pick('1.5', '0.0', '-2e300', '+inf') },
  string => sub { pick('"abc"', '""', '"a\\nb"', '"' . ('z' x rnd(300)) . '"') },
  global => sub { pick(@procs, @builtins, 'g', 'h', 'point') },
  static => sub { @statics ? pick(@statics) : 0 },
  field => sub { pick(@fields) },
  keyword => sub { chance(4) ? (chance(8) ? rnd(70) : 1 + rnd(63)) : pick(qw(&subject &pos &null &main &current &source &level &error &trace &random &letters &fail)) },
  arg => sub { @params && !chance(15) ? pick(@params) : small() },
  local => sub { !chance(15) ? pick(@locals) : small() },
  int => sub { chance(2) ? small() : count() },
);
# Instructions and what their operand is; the operators by number.
my %shape = (
  copy_selector => '', reset_fail_target => 'code', activate => '', coexpr_fail => '',
  coexpr_result => '', make_coexpr => 'code', cset_ref => 'cset', dup_with_slot => '', fail_now => '',
  leave_frame_with_value => '', scan_end => '', suspend_from_frame => '', field_ref => 'field',
  jump_ref => 'code', first_time => 'code', int_const => 'int', call => 'int',
  keyword_value => 'keyword', limit_start => '', no_op => '', list_build => 'int', limit_suspend => '',
  frame_ref => 'code', proc_fail => '', null_const => '', discard => '', proc_return => '',
  proc_suspend => '', one_const => '', minus_one_const => '', real_ref => 'real', dup_top => '',
  string_ref => 'string', frame_close => '', arg_var => 'arg', static_ref => 'static',
  local_var => 'local', global_ref => 'global', frame_nolabel => '', stop_loop => '',
  call_with_list => '',
);
my @instructions = sort keys %shape;
sub instruction {
  my ($name) = @_;
  my $kind = $shape{$name};
  return $kind ? "$name " . $operand{$kind}->() : $name;
}
sub push_value { return pick('null_const', 'one_const', 'int_const ' . count(), 'string_ref "s"', "cset_ref 'c'",
                             'local_var ' . $operand{local}->(), 'global_ref ' . $operand{global}->(),
                             'keyword_value ' . $operand{keyword}->(), 'real_ref 2.5') }
sub operator { return 'op ' . (1 + rnd(44)) }
sub repeated { my ($n, $f) = @_; return map { $f->() } 1 .. $n }

# A loop around BODY: a counter in the procedure's first local bounds it
# to N rounds, or nothing does.
sub looped {
  my ($n, @body) = @_;
  my ($top, $out) = (fresh(), fresh());
  my @test = $n ? ("frame_ref $out", 'null_const', 'null_const', "local_var $counter", 'null_const',
                   "local_var $counter", 'one_const', 'op 30', 'op 1', "int_const $n", 'op 28',
                   'frame_close', "jump_ref $top", "$out:")
                : ("jump_ref $top");
  return ('null_const', "local_var $counter", 'int_const 0', 'op 1', 'discard', "$top:", @body, @test);
}

# Code after which the height of the stack is not known where the code
# is checked at load time: a loop that pushes each round, or a call with a
# list. What follows is then left to the checks of the running loop.
sub blur {
  return chance(4) ? looped(1 + rnd(3), push_value())
                   : ('global_ref write', 'null_const', 'list_build 0', 'call_with_list');
}

# A statement as a translation writes it, so that hostile fragments meet
# the states that real code leaves.
sub statement {
  my $end = fresh();
  my @e = pick(
    sub { ('global_ref write', push_value(), 'call 1') },
    sub { ('null_const', push_value(), push_value(), operator()) },
    sub { ('null_const', pick((map { "local_var $_" } @locals[1 .. $#locals]), "global_ref g"), push_value(), 'op 1') },
    sub { ('null_const', 'one_const', 'int_const ' . small(), 'one_const', 'op 41') },
    sub { ('global_ref ' . pick(@procs), repeated(rnd(3), \&push_value), 'call ' . rnd(3)) },
    sub { ('null_const', repeated(rnd(4), \&push_value)) },
    sub { my ($c, $s) = (fresh(), fresh());
          ("jump_ref $s", "$c:", 'int_const 7', 'coexpr_result', 'coexpr_fail', "jump_ref $c",
           "$s:", "make_coexpr $c") },
  )->();
  return ("frame_ref $end", @e, 'frame_close', "$end:");
}

my %fragments = (
  # Values pushed and never popped, or popped and never pushed.
  unbalanced => sub {
    pick(sub { repeated(1 + rnd(20), \&push_value) },
         sub { repeated(1 + rnd(10), sub { pick('discard', 'dup_top', 'dup_with_slot', 'copy_selector') }) },
         sub { (repeated(rnd(3), \&push_value), repeated(1 + rnd(6), sub { 'discard' })) },
         sub { ('frame_nolabel', repeated(rnd(3), \&push_value), 'leave_frame_with_value', 'discard', 'discard') })->();
  },
  # Frames closed that were never opened, left in wrong orders, or suspended
  # from without a generator.
  frames => sub {
    pick(sub { repeated(1 + rnd(4), sub { pick('frame_close', 'leave_frame_with_value', 'suspend_from_frame') }) },
         sub { ("frame_ref " . label(), push_value(), "frame_close", "frame_close") },
         sub { ('frame_nolabel', push_value(), 'frame_nolabel', 'leave_frame_with_value', 'frame_close', 'frame_close') },
         sub { ('reset_fail_target ' . $operand{code}->(), 'suspend_from_frame', 'fail_now') },
         sub { ('frame_nolabel', 'proc_suspend', 'frame_close', 'proc_suspend') },
         sub { ('first_time ' . $operand{code}->(), 'frame_close', 'first_time ' . $operand{code}->()) })->();
  },
  # Backward jumps: a loop that pushes, opens frames or creates
  # co-expressions each round, bounded or not.
  loops => sub {
    my $n = chance(10) ? 0 : pick(2, 10, 100, 1000, 5000, 100000);
    # Unbounded, the loop pushes until something overflows.
    my @body = $n == 0 ? repeated(1 + rnd(3), \&push_value) : pick(sub { repeated(1 + rnd(3), \&push_value) },
                    sub { ('frame_nolabel', push_value()) },
                    sub { ("frame_ref " . label(), push_value()) },
                    sub { ('int_const 3', 'limit_start') },
                    sub { ('null_const', 'one_const', 'int_const 3', 'one_const', 'op 41') },
                    sub { statement() })->();
    looped($n, @body);
  },
  # Calls whose counts exceed what was pushed, or of things that are not
  # procedures; lists built from more than is there.
  calls => sub {
    pick(sub { ('global_ref ' . pick(@procs, @builtins), repeated(rnd(3), \&push_value), 'call ' . count()) },
         sub { (push_value(), repeated(rnd(3), \&push_value), 'call ' . rnd(4)) },
         sub { ('null_const', repeated(rnd(3), \&push_value), 'list_build ' . count()) },
         sub { ('global_ref ' . pick(@procs, @builtins), push_value(), 'call_with_list') },
         sub { 'call_with_list' },
         sub { ('global_ref list', 'int_const ' . count(), 'call 1', 'global_ref ' . pick(@procs, @builtins), 'discard', 'call_with_list') })->();
  },
  # Limitation without its start, or a start without an end.
  limits => sub {
    pick(sub { ('limit_suspend') },
         sub { (push_value(), 'limit_start', 'limit_start', 'limit_suspend') },
         sub { (push_value(), 'limit_start', push_value(), 'limit_suspend', 'limit_suspend', 'limit_suspend') },
         sub { ('int_const ' . count(), 'limit_start', 'null_const', 'one_const', 'int_const 9', 'one_const', 'op 41',
                'limit_suspend', 'fail_now') },
         sub { ('limit_start', 'proc_return') })->();
  },
  # Operators without their operands, or with operands of any kind.
  operators => sub {
    pick(sub { repeated(1 + rnd(3), \&operator) },
         sub { ('null_const', push_value(), operator(), operator()) },
         sub { ('null_const', push_value(), push_value(), operator()) },
         sub { ('frame_nolabel', operator()) },
         sub { ('op 44', push_value(), 'scan_end', 'scan_end') },
         sub { ('null_const', push_value(), push_value(), 'field_ref ' . pick(@fields)) },
         sub { ('field_ref ' . pick(@fields)) },
         sub { ('activate') },
         sub { ('null_const', push_value(), 'activate') })->();
  },
  # Co-expressions made in loops, results handed out where no
  # co-expression runs, bodies that leave the stack as they like.
  coexpr => sub {
    my ($body, $skip) = (fresh(), fresh());
    my @inner = (repeated(rnd(3), \&push_value), pick('coexpr_result', 'coexpr_fail', 'proc_return', 'proc_fail',
                                                  'fail_now', 'frame_close', 'limit_suspend'));
    my @make = ("jump_ref $skip", "$body:", @inner, "jump_ref $body", "$skip:", "make_coexpr $body");
    pick(sub { looped(pick(10, 1000, 4000, 0), @make, 'dup_top', 'activate', 'discard') },
         sub { (@make, 'null_const', 'local_var ' . $operand{local}->(), 'dup_top', 'op 1', 'activate', 'activate') },
         sub { ('coexpr_result') }, sub { ('coexpr_fail') },
         sub { ('null_const', @make, 'op 34', 'activate') },
         sub { (@make, 'local_var ' . $operand{local}->(), 'activate') })->();
  },
  # Any instructions with any operands.
  random => sub { repeated(1 + rnd(8), sub { instruction(pick(@instructions)) }) },
);

my @all = sort keys %fragments;
my @choice = defined $kinds && $kinds ne '' ? split(/,/, $kinds) : ();
for (@choice) { die "unknown kind $_\n" unless $fragments{$_} }
@choice = repeated(2 + rnd(2), sub { pick(@all) }) unless @choice;

my $text = ".global main proc\n.file \"fuzz.tas\"\n.record point fa fb\n.global g\n.global h\n";
# Two programs in three hide the stack's height before each fragment.
my $blurred = !chance(3);
for my $p (@procs) {
  $labels = 0;
  @places = ();
  local @params = $p eq 'main' ? (chance(2) ? ('args') : ()) : map { "a$_" } 1 .. rnd(3);
  my $rest = @params && $p ne 'main' && chance(4) ? '[]' : '';
  local @locals = ('k', map { "l$_" } 1 .. rnd(3));
  local @statics = chance(2) ? ('s1') : ();
  $counter = 'k';
  my @body;
  for (1 .. 1 + rnd(6)) {
    push @body, statement() if chance(2);
    push @body, blur() if $blurred;
    push @body, $fragments{pick(@choice)}->();
  }
  # Labels named by fragments are placed between them, anywhere.
  my @lines = @body;
  for my $l (@places) { splice @lines, rnd(@lines + 1), 0, "$l:" }
  $text .= "\n.proc $p" . join('', map { " $_" } @params) . "$rest\n.local @locals\n";
  $text .= ".static @statics\n" if @statics;
  $text .= ".line " . (1 + rnd(100)) . "\n";
  $text .= join('', map { /:$/ ? "$_\n" : "  $_\n" } @lines);
  $text .= "  " . pick('proc_fail', 'proc_fail', 'null_const', 'proc_return', 'proc_suspend') . "\n  proc_fail\n.end\n";
}
$text .= ".builtin $_\n" for @builtins;
open(my $oh, '>', $out) or die "$out: $!\n";
print $oh $text;
close $oh;
print join(',', @choice), "\n";
