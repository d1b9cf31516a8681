#!/usr/bin/env perl
# Writes one mutant of an icode file: mutate.pl IN OUT SEED [KINDS]
# KINDS is a comma-separated subset of the mutation kinds below (default:
# all). Prints the kind and what was changed, for the campaign's log.
# The same IN, SEED and KINDS always give the same mutant.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use FuzzRandom;

my ($in, $out, $seed, $kinds) = @ARGV;
die "usage: mutate.pl IN OUT SEED [KINDS]\n" unless defined $seed;

seed_random($seed);

open(my $fh, '<:raw', $in) or die "$in: $!\n";
local $/;
my $img = <$fh>;
close $fh;
my $size = length $img;
die "$in: shorter than a header\n" if $size < 108;

my @h = unpack('V11', $img);
my @hname = qw(code_size initial_trace records_offset field_table_offset field_names_offset
               globals_offset global_names_offset statics_offset identifiers_offset
               file_table_offset line_table_offset);
my ($code_size, $records, $ftab, $fnames, $globals, $gnames, $statics, $idents, $files, $lines) =
    @h[0, 2 .. 10];

sub word { my ($at) = @_; return $at + 4 <= length $img ? unpack('V', substr($img, $at, 4)) : 0 }
sub set_word { my ($at, $v) = @_; substr($img, $at, 4) = pack('V', $v % 4294967296) if $at + 4 <= length $img }

# Values that sit on or near the limits the loader and the loop care about.
sub interesting {
  my ($old) = @_;
  my @v = (0, 1, 2, 4, 7, 8, 35, 36, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000,
           0xffffffff, 0xfffffffe, 0xfffffff8, $code_size, $code_size + 1, $records, $idents,
           $old + 1, $old - 1, $old + 4, $old - 4, $old + 8, $old - 8, $old + 0x1000, $old ^ 0x80000000);
  return $v[rnd(scalar @v)] % 4294967296;
}

# Procedure blocks, found through the globals that name them.
my @procs;
for (my $g = $globals; $g + 8 <= $gnames && 108 + $g + 8 <= $size; $g += 8) {
  my ($tag, $val) = unpack('VV', substr($img, 108 + $g, 8));
  push @procs, $val if $tag == 0xB0000006 && $val < 0x80000000 && 108 + $val + 36 <= $size;
}

my %kinds = (
  # A few bits anywhere in the file.
  bitflip => sub {
    my $n = 1 + rnd(4);
    for (1 .. $n) {
      my $at = rnd($size);
      substr($img, $at, 1) = chr(ord(substr($img, $at, 1)) ^ (1 << rnd(8)));
    }
    return "$n bits";
  },
  # A header word other than the version tag.
  header => sub {
    my $i = rnd(11);
    my $v = interesting($h[$i]);
    set_word(4 * $i, $v);
    return "$hname[$i]=$v";
  },
  # A field of a procedure block or one of its name qualifiers.
  proc => sub {
    return 'no procedure' unless @procs;
    my $p = $procs[rnd(scalar @procs)];
    my $field = rnd(12);
    my $at = 108 + $p + 4 * $field;
    my $v = interesting(word($at));
    set_word($at, $v);
    return "block $p word $field=$v";
  },
  # A global's tag or value, or a global name qualifier.
  globals => sub {
    my $n = ($gnames - $globals) / 8;
    return 'no globals' unless $n >= 1;
    my $at = 108 + $globals + 8 * rnd($n) + 4 * rnd(2);
    $at += $gnames - $globals if rnd(3) == 0;
    my @tags = (0xA0000000, 0xA0000001, 0xB0000006, 0xB0000003, 0xB0000008, 0xD0000000, 0xF0000010, 5);
    my $v = ($at - 108 - $globals) % 8 == 0 && rnd(2) ? $tags[rnd(scalar @tags)] : interesting(word($at));
    set_word($at, $v);
    return "word at $at=$v";
  },
  # The record count, the field table, field names, statics, file or line table.
  tables => sub {
    my $lo = $records, my $hi = $idents;
    return 'no tables' unless $hi > $lo;
    my $at = 108 + $lo + 4 * rnd(int(($hi - $lo + 3) / 4));
    $at = 108 + $records if rnd(4) == 0;
    my $v = interesting(word($at));
    if (rnd(2)) { substr($img, $at, 2) = pack('v', $v % 65536) if $at + 2 <= $size } else { set_word($at, $v) }
    return "word at $at=$v";
  },
  # A word inside the instructions: an opcode or an operand.
  code => sub {
    return 'no code' unless $records >= 4;
    my $at = 108 + rnd($records - 1);
    if (rnd(3) == 0) {
      substr($img, $at, 2) = pack('v', rnd(110)) if $at + 2 <= $size;
      return "half at $at";
    }
    my $v = interesting(word($at));
    set_word($at, $v);
    return "word at $at=$v";
  },
  # The file cut short, anywhere after the header.
  truncate => sub {
    my $n = 108 + rnd($size - 108 + 1);
    substr($img, $n) = '';
    return "to $n bytes";
  },
  # Bytes added at the end, sometimes counted in code_size.
  extend => sub {
    my $n = 1 + rnd(64);
    $img .= join('', map { chr(rnd(256)) } 1 .. $n);
    set_word(0, $code_size + $n) if rnd(2);
    return "by $n bytes";
  },
);

my @choice = defined $kinds && $kinds ne '' ? split(/,/, $kinds) : sort keys %kinds;
for (@choice) { die "unknown kind $_\n" unless $kinds{$_} }
my $kind = $choice[rnd(scalar @choice)];
my $what = $kinds{$kind}->();
open(my $oh, '>:raw', $out) or die "$out: $!\n";
print $oh $img;
close $oh;
print "$kind $what\n";
