#!/usr/bin/env perl
# Sorts the findings of campaigns into faults: faults.pl DIR...
# (faults.pl -1 FILE.txt names the fault of one finding.) A fault is named
# by what ended the run: the kind of sanitizer report and the innermost
# function of ours on its stack (for a stack overflow, the function that
# recurs most), the line of an undefined-behaviour report,
# the exit status with the last line of standard error, or no end in time.
# Prints one line per fault: how many findings, the smallest reproducer,
# the name.
use strict;
use warnings;

# The name of the fault of one finding's .txt.
sub fault {
  my ($txt) = @_;
  open(my $fh, '<', $txt) or die "$txt: $!\n";
  my @lines = <$fh>;
  close $fh;
  my $text = join '', @lines;
  my $step = $text =~ /^command: (\S+)/m ? "$1: " : '';
  my @frames;
  for (@lines) {
    next unless m{^\s*#\d+ 0x[0-9a-f]+ in (.*) (/\S+?):(\d+)(?::\d+)?$};
    my ($function, $file, $line) = ($1, $2, $3);
    next if $file =~ m{^/usr/|/compiler-rt/|sanitizer_common|/asan/};
    $function =~ s/\(.*//;
    $file =~ s{.*/(\w+/\w+\.\w+)$}{$1};
    push @frames, [$function, "$file:$line"];
  }
  if ($text =~ /ERROR: AddressSanitizer: ([\w-]+)/) {
    my $kind = $1;
    return "${step}asan $kind (no frame of ours)" unless @frames;
    if ($kind eq 'stack-overflow') {
      my %n;
      $n{$_->[0]}++ for @frames;
      my ($most) = sort { $n{$b} <=> $n{$a} || $a cmp $b } keys %n;
      return "${step}asan stack-overflow recurring in $most";
    }
    return "${step}asan $kind in $frames[0][0] ($frames[0][1])";
  }
  if ($text =~ m{(\S+?):(\d+):\d+: runtime error: (.*)}) {
    my ($file, $line, $what) = ($1, $2, $3);
    $file =~ s{.*/(\w+/\w+\.\w+)$}{$1};
    $what =~ s/0x[0-9a-f]+/ADDR/g;
    $what =~ s/-?\d+/N/g;
    return "${step}ubsan $file:$line: $what";
  }
  my ($result) = $text =~ /^result: (.*)$/m;
  # What a run that was stopped wrote last tells nothing.
  return "$step$result" if $result =~ /^no end/;
  my ($last) = grep { /\S/ } reverse split /\n/, ($text =~ /standard error[^\n]*\n(.*)/s)[0] // '';
  $last //= '';
  $last =~ s/\d+/N/g;
  return "$step$result: $last";
}

if (@ARGV == 2 && $ARGV[0] eq '-1') {
  print fault($ARGV[1]), "\n";
  exit 0;
}
my %by;
for my $dir (@ARGV) {
  for my $txt (glob "$dir/finding-*.txt") {
    my $f = fault($txt);
    (my $repro = $txt) =~ s/\.txt$//;
    my ($file) = grep { -f } map { "$repro.$_" } qw(tas tn tnx);
    push @{ $by{$f} }, [$file // $txt, -s ($file // $txt)];
  }
}
for my $f (sort { @{ $by{$b} } <=> @{ $by{$a} } || $a cmp $b } keys %by) {
  my ($small) = sort { $a->[1] <=> $b->[1] || $a->[0] cmp $b->[0] } @{ $by{$f} };
  printf "%5d  %s  %s\n", scalar @{ $by{$f} }, $small->[0], $f;
}
