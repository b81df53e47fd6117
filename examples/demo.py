"""The sarnel demo."""

import sarnel

print("sarnel imported:", sarnel.__name__)
