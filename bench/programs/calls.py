# Recursive calls: the 34th Fibonacci number computed the slow way, about
# 18 million calls.
import sys

sys.setrecursionlimit(10000)


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


print(fib(34))
