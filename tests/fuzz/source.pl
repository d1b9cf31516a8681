#!/usr/bin/env perl
# Writes one source program for the translator: source.pl IN OUT SEED [KINDS]
# Either a mutant of the source file IN (kinds line, token, operator,
# bracket, keyword, long, nest, many, bytes) or, with kind generate, a program
# made from a small grammar of the language (IN is then not read). KINDS is
# a comma-separated subset (default: all); when generate is among several,
# half of the cases are generated.
# Prints the kind and what was done, for the campaign's log. The same IN,
# SEED and KINDS always give the same program.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use FuzzRandom;

my ($in, $out, $seed, $kinds) = @ARGV;
die "usage: source.pl IN OUT SEED [KINDS]\n" unless defined $seed;
seed_random($seed);

my @reserved = qw(break by case create default do else end every fail global if initial invocable
                  link local next not of procedure record repeat return static suspend then to until while);
my @keywords = qw(ascii clock col cset current date digits e error errornumber errortext errorvalue
                  errout fail features file host input lcase letters level line main null output
                  phi pi pos progname random regions source storage subject time trace ucase version);
# Longest first, as the scanner reads them.
my @operators = sort { length $b <=> length $a || $a cmp $b }
  qw(:=: <-> ~=== === ~== <<= >>= ||| := <- ** ++ -- || == ~= <= << >= >> +: -: ...
     + - * / % ^ = ~ < > & | \ ! ? @ . ; :), ',',
  map { "$_:=" } qw(+ - * / % ^ ** ++ -- || ||| = == === ~= ~== ~=== < <= << <<= > >= >> >>= & ? @);
my $operator = join '|', map { quotemeta } sort { length $b <=> length $a } @operators;

# Tokens with the blanks and comments between them, so that joining them
# gives the file back.
sub tokens {
  my ($text) = @_;
  my @t;
  while ($text =~ /\G(\s+|#[^\n]*|"(?:\\.|[^"\\\n])*"?|'(?:\\.|[^'\\\n])*'?|&?[A-Za-z_]\w*|\d+(?:[.rR]\w*)?(?:[eE][-+]?\d+)?|\.\d+|$operator|.)/gs) {
    push @t, $1;
  }
  return @t;
}
sub is_blank { return $_[0] =~ /^(\s|#)/ }
sub is_primary { return $_[0] =~ /^(&?[A-Za-z_]\w*|\d|\.\d|"|')/ && !grep { $_ eq $_[0] } @reserved }

sub random_bytes { my ($n) = @_; return join '', map { chr(rnd(256)) } 1 .. $n }

# A length for long tokens: mostly short, sometimes beyond what one
# instruction's operand or the code area can hold.
sub long_length { return pick(1 + rnd(300), 250 + rnd(20), 1000 + rnd(9000), 32760 + rnd(16), 65530 + rnd(12), 70000 + rnd(100000)) }

# A token much longer than usual.
sub long_token {
  my $n = long_length();
  my @letters = ('a' .. 'z', 'A' .. 'Z', '_', 0 .. 9);
  my %forms = (
    identifier => sub { 'v' . join '', map { $letters[rnd(scalar @letters)] } 2 .. $n },
    string => sub { '"' . ('x' x $n) . '"' },
    escapes => sub { '"' . join('', map { pick('\\x4', '\\^', '\\777', '\\', 'a', '_') } 1 .. $n) . '"' },
    cset => sub { "'" . join('', map { chr(32 + rnd(95)) =~ s/['\\]/x/r } 1 .. $n) . "'" },
    integer => sub { join '', 1, map { rnd(10) } 2 .. $n },
    radix => sub { pick(2, 16, 36, 37, 1, 0) . 'r' . join '', map { pick('Z', 1, 0, 'f') } 1 .. $n },
    real => sub { pick('1.' . ('9' x $n), '1e' . ('9' x ($n % 40 + 1)), '.' . ('0' x $n) . '1', ('9' x $n) . '.5e-' . rnd(400)) },
    continued => sub { '"' . join('', map { "ab_\n   " } 1 .. ($n % 2000 + 1)) . '"' },
  );
  my $form = pick(sort keys %forms);
  return ($form, $forms{$form}->());
}

# A primary wrapped in DEPTH levels of one kind of nesting.
sub nested {
  my ($core, $depth) = @_;
  my %forms = (
    paren => sub { ('(' x $depth) . $core . (')' x $depth) },
    list => sub { ('[' x $depth) . $core . (']' x $depth) },
    block => sub { ('{' x $depth) . $core . ('}' x $depth) },
    subscript => sub { $core . ('[1]' x $depth) },
    index => sub { ('x[' x $depth) . $core . (']' x $depth) },
    call => sub { ('image(' x $depth) . $core . (')' x $depth) },
    if => sub { '(' . ('if 1 then ' x $depth) . $core . ')' },
    ifelse => sub { '(' . ('if &fail then 1 else ' x $depth) . $core . ')' },
    prefix => sub { '(' . join('', map { pick('-', '+', '\\', '.', 'not ', '*', '/') } 1 .. $depth) . $core . ')' },
    chain => sub { '(' . join(pick(' + ', ' || ', ' | ', ' & ', ' := ', ' ^ ', ' < '), ($core) x ($depth + 1)) . ')' },
    case => sub { '(' . ('case 1 of { 1: ' x $depth) . $core . (' }' x $depth) . ')' },
    create => sub { '(' . ('create ' x $depth) . $core . ')' },
    every => sub { '(' . ('every ' x $depth) . $core . ')' },
    field => sub { $core . ('.f' x $depth) },
    scan => sub { '(' . ('"s" ? ' x $depth) . $core . ')' },
  );
  my $form = pick(sort keys %forms);
  return ($form, $forms{$form}->());
}

# A few levels mostly, now and then thousands.
sub depth { return pick(1 + rnd(20), 1 + rnd(200), 900 + rnd(200), 2000 + rnd(1000), 3000 + rnd(2000)) }

my %mutations = (
  line => sub {
    my @l = split /(?<=\n)/, $_[0];
    return ($_[0], 'no lines') unless @l;
    my ($a, $b) = (rnd(scalar @l), rnd(scalar @l));
    my $how = pick(qw(delete duplicate swap copy));
    if ($how eq 'delete') { splice @l, $a, 1 }
    elsif ($how eq 'duplicate') { splice @l, $a, 0, $l[$a] }
    elsif ($how eq 'swap') { @l[$a, $b] = @l[$b, $a] }
    else { splice @l, $b, 0, $l[$a] }
    return (join('', @l), "$how line $a ($b)");
  },
  token => sub {
    my @t = tokens($_[0]);
    my @real = grep { !is_blank($t[$_]) } 0 .. $#t;
    return ($_[0], 'no tokens') unless @real;
    my $n = 1 + rnd(3);
    my @done;
    for (1 .. $n) {
      my ($a, $b) = ($real[rnd(scalar @real)], $real[rnd(scalar @real)]);
      my $how = pick(qw(delete duplicate swap move));
      if ($how eq 'delete') { $t[$a] = '' }
      elsif ($how eq 'duplicate') { $t[$a] .= " $t[$a]" }
      elsif ($how eq 'swap') { @t[$a, $b] = @t[$b, $a] }
      else { $t[$b] .= " $t[$a]"; $t[$a] = '' }
      push @done, "$how $a $b";
    }
    return (join('', @t), join(', ', @done));
  },
  operator => sub { insert_tokens($_[0], 'operator', @operators) },
  bracket => sub { insert_tokens($_[0], 'bracket', qw|( ) [ ] { } ( ) [ ] { }|, ',') },
  keyword => sub { insert_tokens($_[0], 'keyword', @reserved, map { "&$_" } @keywords, 'nokeyword') },
  long => sub {
    my @t = tokens($_[0]);
    my @prim = grep { is_primary($t[$_]) } 0 .. $#t;
    return ($_[0], 'no primary') unless @prim;
    my $at = $prim[rnd(scalar @prim)];
    my ($form, $text) = long_token();
    $t[$at] = $text;
    return (join('', @t), "$form of " . length($text) . " bytes at token $at");
  },
  nest => sub {
    my @t = tokens($_[0]);
    my @prim = grep { is_primary($t[$_]) } 0 .. $#t;
    return ($_[0], 'no primary') unless @prim;
    my $at = $prim[rnd(scalar @prim)];
    my $depth = depth();
    my ($form, $text) = nested($t[$at], $depth);
    $t[$at] = $text;
    return (join('', @t), "$form of depth $depth at token $at");
  },
  # A primary made a list of many: arguments, elements, parameters, locals
  # or fields by the thousand, around the limits of 8- and 16-bit counts.
  many => sub {
    my @t = tokens($_[0]);
    my @prim = grep { is_primary($t[$_]) } 0 .. $#t;
    return ($_[0], 'no primary') unless @prim;
    my $at = $prim[rnd(scalar @prim)];
    my $n = pick(255, 256, 1000 + rnd(1000), 32767, 32768, 65535, 65536, 70000 + rnd(30000));
    my $tok = $t[$at];
    $t[$at] = $tok =~ /^[A-Za-z_]/ ? join(', ', map { "$tok$_" } 1 .. $n) : join(', ', ($tok) x $n);
    return (join('', @t), "$n of token $at");
  },
  bytes => sub {
    my $text = $_[0];
    my $n = 1 + rnd(8);
    for (1 .. $n) {
      my $at = rnd(length($text) + 1);
      my $bytes = random_bytes(1 + rnd(4));
      $bytes = pick("\0", "\r", "\\", '"', "'", "\xff", "_\n", "\x80") if chance(2);
      if (chance(2) && $at < length $text) { substr($text, $at, length $bytes) = $bytes }
      else { substr($text, $at, 0) = $bytes }
    }
    return ($text, "$n places");
  },
);

# Tokens from LIST inserted at a few places between tokens.
sub insert_tokens {
  my ($text, $what, @list) = @_;
  my @t = tokens($text);
  return ($text, 'empty') unless @t;
  my $n = 1 + rnd(4);
  my @at;
  for (1 .. $n) {
    my $at = rnd(scalar @t);
    my $tok = pick(@list);
    $t[$at] = chance(2) ? "$tok $t[$at]" : "$t[$at]$tok";
    push @at, "$tok\@$at";
  }
  return (join('', @t), "@at");
}

# The grammar: a few globals and records, procedures that call those after
# them (now and then any), bodies of statements. Loops and generators are
# bounded by a counter or a limitation, so that most programs end soon.
my (@globals, @records, @fields, @procs, %proc_params);
our (@vars, $loops, $in_create, $proc_index);
my @builtins = qw(write writes image type string integer real numeric list table set copy sort
                  reverse repl left right center trim map find upto many any match tab move pos
                  char ord abs member insert delete push pop pull put get key proc args variable
                  name bal iand ior ixor ishift icom collect function errorclear);
my @binaries = qw(+ - * / % ^ ** ++ -- || ||| < <= = >= > ~= << <<= == >>= >> ~== === ~=== | &);
my @prefixes = ('-', '+', '*', '!', '\\', '/', '=', '?', '~', '.', '@', '^', 'not ');

sub literal {
  return pick(rnd(10), rnd(100000), -rnd(5), '2147483648', '16rFF', '36rZZ', '1.5', '.5', '1e3',
              '"abc"', '""', '"a\\nb"', "'aeiou'", "''", '&null', '&letters', '&digits', '&pos',
              '&subject', '&lcase', '&main', '&current', '&level', '&fail');
}

sub variable { return @vars ? pick(@vars) : pick(@globals) }

sub expr {
  my ($d) = @_;
  return chance(2) ? variable() : literal() if $d <= 0 || chance(6);
  my $e = sub { expr($d - 1) };
  my @choices = (
    sub { $e->() . ' ' . pick(@binaries) . ' ' . $e->() },
    sub { '(' . pick(@prefixes) . $e->() . ')' },
    sub { variable() . ' ' . pick(':=', '+:=', '||:=', '<-', ':=:', '|||:=', '-:=') . ' ' . $e->() },
    sub { '(' . rnd(4) . ' to ' . rnd(6) . (chance(3) ? ' by ' . pick(1, 2, -1, 0) : '') . ')' },
    sub { pick(@builtins) . '(' . join(', ', map { $e->() } 1 .. rnd(4)) . ')' },
    sub { my $p = callee(); $p ? "$p(" . join(', ', map { $e->() } 1 .. rnd(4)) . ')' : literal() },
    sub { '[' . join(', ', map { $e->() } 1 .. rnd(4)) . ']' },
    sub { $e->() . '[' . $e->() . ']' },
    sub { $e->() . '[' . $e->() . pick(':', '+:', '-:') . $e->() . ']' },
    sub { @fields ? '(' . $e->() . ').' . pick(@fields) : literal() },
    sub { @records ? pick(@records) . '(' . join(', ', map { $e->() } 1 .. rnd(3)) . ')' : literal() },
    sub { 'if ' . $e->() . ' then ' . $e->() . (chance(2) ? ' else ' . $e->() : '') },
    sub { 'case ' . $e->() . ' of { ' . join('; ', (map { $e->() . ': ' . $e->() } 1 .. 1 + rnd(3)),
                                               chance(2) ? ('default: ' . $e->()) : ()) . ' }' },
    sub { '{ ' . join('; ', map { $e->() } 1 .. 1 + rnd(3)) . ' }' },
    sub { '(' . join(', ', map { $e->() } 1 .. 2 + rnd(2)) . ')' },
    sub { '(' . $e->() . ' ? ' . pick('tab(' . pick(0, 2, 'upto("b")') . ')', 'move(1)', '=' . $e->(), $e->()) . ')' },
    sub { my $c = do { local $in_create = 1; local $loops = 0; $e->() }; "(create $c)" },
    sub { '(' . pick('@', '^', '*') . variable() . ')' },
    sub { '(' . $e->() . ' \\ ' . (1 + rnd(3)) . ')' },
    sub { '((|' . $e->() . ') \\ ' . (1 + rnd(4)) . ')' },
    sub { pick(@builtins, 'write') . '{' . join(', ', map { $e->() } 1 .. rnd(3)) . '}' },
    sub { pick(@builtins) . ' ! [' . join(', ', map { $e->() } 1 .. rnd(3)) . ']' },
    sub { loop($d) },
    # Co-expressions in numbers, activations of the running one and of
    # main, structures that hold themselves, collections, long strings.
    sub { '(every 1 to ' . pick(10, 500, 3000) . ' do ' . variable() . ' := create ' . $e->() . ')' },
    sub { '(' . $e->() . ' @ ' . pick('&current', '&main', '&source') . ')' },
    sub { my $v = variable(); "($v := [$v], put($v, $v), " . pick('image', 'copy', 'sort', 'type', 'set') . "($v))" },
    sub { pick('collect()', 'collect(' . rnd(4) . ', ' . pick(0, 100, 100000) . ')', 'repl("ab", ' . pick(1000, 50000) . ')') },
    sub { $loops ? pick('break', 'next', 'break ' . $e->()) : 'fail' },
    sub { $in_create || !chance(3) ? literal() : pick('return', 'return ' . $e->(), 'suspend ' . $e->(), 'fail') },
  );
  return pick(@choices)->();
}

sub loop {
  my ($d) = @_;
  local $loops = $loops + 1;
  my $guard = '(_k +:= 1) < ' . (2 + rnd(20));
  my $c = expr($d - 1);
  my $b = expr($d - 1);
  return pick("while $guard & $c do $b", "until not ($guard) | $c do $b",
              "every ($c) \\ " . (1 + rnd(5)) . " do $b", "repeat { if not ($guard) then break; $b }",
              "every " . variable() . " := " . rnd(3) . " to " . rnd(5) . " do $b");
}

# A procedure to call: those after the caller, now and then any.
sub callee {
  my @later = @procs[$proc_index + 1 .. $#procs];
  return chance(20) ? pick(@procs) : @later ? pick(@later) : undef;
}

sub generate {
  my $names = 0;
  my $name = sub { return pick(qw(a b c n s x y z t l)) . $names++ };
  @globals = map { $name->() } 1 .. 1 + rnd(3);
  my @all_fields = map { "f$_" } 1 .. rnd(4);
  @records = map { "r$_" } 1 .. (@all_fields ? 1 + rnd(2) : 0);
  @procs = ('main', map { "p$_" } 1 .. rnd(4));
  my $text = 'global ' . join(', ', @globals) . "\n";
  my %declared;
  for my $r (@records) {
    my @f = grep { chance(2) } @all_fields;
    @f = ($all_fields[0]) unless @f;
    $declared{$_} = 1 for @f;
    $text .= "record $r(" . join(', ', @f) . ")\n";
  }
  @fields = sort keys %declared;
  for ($proc_index = 0; $proc_index < @procs; ++$proc_index) {
    my $p = $procs[$proc_index];
    my @params = $p eq 'main' ? (chance(3) ? ('args') : ()) : map { $name->() } 1 .. rnd(4);
    my $rest = @params && $p ne 'main' && chance(4) ? '[]' : '';
    my @locals = map { $name->() } 1 .. rnd(4);
    my @statics = chance(3) ? ($name->()) : ();
    @vars = (@params, @locals, @statics, @globals);
    $loops = 0;
    $in_create = 0;
    $text .= "\nprocedure $p(" . join(', ', @params) . "$rest)\n";
    $text .= '  local ' . join(', ', @locals, '_k') . "\n";
    $text .= '  static ' . join(', ', @statics) . "\n" if @statics;
    $text .= '  initial ' . expr(2) . "\n" if chance(3);
    $text .= "  _k := 0\n";
    # Most run-time errors then fail instead of ending the program.
    $text .= "  &error := -1\n" if $p eq 'main' && chance(2);
    my @body = map { expr(1 + rnd(5)) } 1 .. 1 + rnd(6);
    # main calls each other procedure at least once.
    if ($p eq 'main') {
      for my $q (@procs[1 .. $#procs]) {
        splice @body, rnd(@body + 1), 0, "every write(image($q(" . join(', ', map { expr(1) } 1 .. rnd(4)) . '))) \\ 3';
      }
    }
    $text .= "  $_\n" for @body;
    $text .= "end\n";
  }
  return $text;
}

# Generated programs are half of the cases when they are among the kinds.
my @choice = defined $kinds && $kinds ne '' ? split(/,/, $kinds) : ('generate', sort keys %mutations);
for (@choice) { die "unknown kind $_\n" unless $mutations{$_} || $_ eq 'generate' }
my @mutation_kinds = grep { $_ ne 'generate' } @choice;
my $generating = @mutation_kinds < @choice;
my $kind = !@mutation_kinds || ($generating && chance(2)) ? 'generate' : pick(@mutation_kinds);
my ($text, $what);
if ($kind eq 'generate') {
  $text = generate();
  $what = length($text) . ' bytes';
} else {
  open(my $fh, '<:raw', $in) or die "$in: $!\n";
  local $/;
  my $src = <$fh>;
  close $fh;
  ($text, $what) = $mutations{$kind}->($src);
}
open(my $oh, '>:raw', $out) or die "$out: $!\n";
print $oh $text;
close $oh;
print "$kind $what\n";
