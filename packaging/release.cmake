# The release identity of the shipped package, defined once. Version.txt is
# generated from it; the releaseID and releaseDate attributes of
# payload/package.xml must carry the same values (checked at configure time).
set(KQT_RELEASE_ID "K7RW2")
set(KQT_RELEASE_DATE "August 01, 2025")
set(KQT_RELEASE_TITLE "Mirelo Controller Pre-boot Diagnostics Update Package")
