import os
import sys

# The package sits beside the scripts that drive it.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
