# A small generator of random numbers of our own, so that the fuzzers'
# cases do not depend on the host's: the same seed gives the same case.
package FuzzRandom;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT = qw(seed_random rnd pick chance);

my $state = 0;

sub seed_random { my ($seed) = @_; $state = ($seed * 2654435761 + 12345) % 4294967296 }

# A number below $n (any 30-bit number without $n).
sub rnd {
  my ($n) = @_;
  $state = (1103515245 * $state + 12345) % 2147483648;
  my $x = int($state / 65536);
  $state = (1103515245 * $state + 12345) % 2147483648;
  $x = $x * 32768 + int($state / 65536);
  return $n ? $x % $n : $x;
}

sub pick { return $_[rnd(scalar @_)] }

# True one time in $n.
sub chance { my ($n) = @_; return rnd($n) == 0 }

1;
